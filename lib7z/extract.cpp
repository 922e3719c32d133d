// Extraction: the callback the archive library writes through, the folder
// guard, the last error text and the three extraction operations.
#include "lib7z/internal.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <memory>

namespace Lib7z {

using namespace SevenZip;

const char *const kExtractFileSignature =
    "void __cdecl Lib7z::extractFileFromArchive(class QFileDevice *,const class Lib7z::File &,"
    "class QFileDevice *,class Lib7z::ExtractCallback *)";

namespace {

QMutex errorMutex;
QString &errorText()
{
    static QString text;
    return text;
}

QString unsafePathText(const QString &path)
{
    return tr("Lib7z", "Refusing to extract %1: the path leaves the target folder").arg(path);
}

// What went wrong with one item, in the words of the archive tools.
QString operationResultText(int32_t result)
{
    switch (result) {
    case kOpUnsupportedMethod:
        return tr("ExtractCallbackImpl", "Unsupported method");
    case kOpDataError:
        return tr("ExtractCallbackImpl", "Data error");
    case kOpCrcError:
        return tr("ExtractCallbackImpl", "CRC failed");
    case kOpUnavailable:
        return tr("ExtractCallbackImpl", "Unavailable data");
    case kOpUnexpectedEnd:
        return tr("ExtractCallbackImpl", "Unexpected end of data");
    case kOpDataAfterEnd:
        return tr("ExtractCallbackImpl", "Data after the end of the payload");
    case kOpIsNotArc:
        return tr("ExtractCallbackImpl", "Is not archive");
    case kOpHeadersError:
        return tr("ExtractCallbackImpl", "Headers error");
    case kOpWrongPassword:
        return tr("ExtractCallbackImpl", "Wrong password or encrypted");
    default:
        return tr("ExtractCallbackImpl", "Unknown error %1").arg(result);
    }
}

} // namespace

// ---- Last error text ---------------------------------------------------------------

void setLastErrorText(const QString &text)
{
    QMutexLocker lock(&errorMutex);
    errorText() = text;
}

QString lastErrorText()
{
    QMutexLocker lock(&errorMutex);
    return errorText();
}

void clearLastErrorText()
{
    QMutexLocker lock(&errorMutex);
    errorText().clear();
}

QString resultMessage(HRESULT result)
{
    const QString last = lastErrorText();
    if (!last.isEmpty())
        return last;
    const QString internal = tr("Lib7z", "internal code: %1");
    switch (quint32(result)) {
    case 0x80004001u:
        return internal.arg(QStringLiteral("E_NOTIMPL"));
    case 0x80004002u:
        return internal.arg(QStringLiteral("E_NOINTERFACE"));
    case 0x80004004u:
        return internal.arg(QStringLiteral("E_ABORT"));
    case 0x80004005u:
        return internal.arg(QStringLiteral("E_FAIL"));
    case 0x80030001u:
        return internal.arg(QStringLiteral("STG_E_INVALIDFUNCTION"));
    case 0x8007000Eu:
        return tr("Lib7z", "not enough memory");
    case 0x80070057u:
        return internal.arg(QStringLiteral("E_INVALIDARG"));
    case 0:
        return tr("Lib7z", "S_OK value is not a valid error code.");
    default:
        return tr("Lib7z", "Error: %1").arg(qint32(result));
    }
}

// ---- DirectoryGuard -------------------------------------------------------------------

DirectoryGuard::DirectoryGuard(const QString &path) : m_path(path)
{
    m_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

DirectoryGuard::~DirectoryGuard()
{
    if (m_created && !m_released && !QDir().rmdir(m_path))
        qWarning().nospace() << "Could not delete directory " << m_path;
}

QStringList DirectoryGuard::createMissing()
{
    if (m_path.isEmpty())
        return QStringList();
    const QFileInfo info(m_path);
    if (info.exists()) {
        if (info.isDir())
            return QStringList();
        throw SevenZipException(tr("DirectoryGuard", "Path exists but is not a folder: %1").arg(m_path));
    }
    QStringList missing;
    QString folder = m_path;
    while (!folder.isEmpty() && !QFileInfo::exists(folder)) {
        missing.prepend(QFileInfo(folder).absoluteFilePath());
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        folder = folder.left(slash);
    }
    m_created = QDir().mkpath(m_path);
    if (!m_created)
        throw SevenZipException(tr("DirectoryGuard", "Could not create folder: %1").arg(m_path));
    return missing;
}

// ---- ExtractCallback ------------------------------------------------------------------------

ExtractCallback::ExtractCallback() : m_impl(new ExtractCallbackImpl(this))
{
    m_impl->AddRef();
}

ExtractCallback::~ExtractCallback()
{
    m_impl->detach();
    m_impl->Release();
}

bool ExtractCallback::confirmFile(const QString &)
{
    return true;
}

void ExtractCallback::noteCreatedPath(const QString &) {}

HRESULT ExtractCallback::reportProgress(quint64, quint64)
{
    return Result::Ok;
}

void ExtractCallback::setOutputDevice(QFileDevice *device)
{
    m_impl->setOutputDevice(device);
}

// ---- ExtractCallbackImpl ----------------------------------------------------------------------

ExtractCallbackImpl::ExtractCallbackImpl(ExtractCallback *owner) : m_owner(owner) {}

ExtractCallbackImpl::~ExtractCallbackImpl() = default;

void ExtractCallbackImpl::detach()
{
    QMutexLocker lock(&m_ownerMutex);
    m_owner = nullptr;
}

HRESULT ExtractCallbackImpl::SetTotal(uint64_t total)
{
    QMutexLocker lock(&m_ownerMutex);
    m_total = total;
    return kOk;
}

// May come from the library's decoder threads.
HRESULT ExtractCallbackImpl::SetCompleted(const uint64_t *completed)
{
    QMutexLocker lock(&m_ownerMutex);
    if (completed)
        m_completed = *completed;
    if (m_total == 0)
        return kOk;
    if (!m_owner)
        return kOk;
    try {
        return m_owner->reportProgress(m_completed, m_total);
    } catch (...) {
        setLastErrorText(tr("Lib7z", "Unknown exception caught (%1)").arg(QStringLiteral("reportProgress")));
        return kFail;
    }
}

QString ExtractCallbackImpl::targetPath(const QString &itemPath) const
{
    return QStringLiteral("%1/%2").arg(m_outputDirectory, itemPath);
}

// Exceptions must not cross the archive library (it may call from its own
// threads): they become the last error text and a failure code.
HRESULT ExtractCallbackImpl::GetStream(uint32_t index, ISequentialOutStream **out, int32_t askMode)
{
    if (!out)
        return kInvalidArg;
    *out = nullptr;
    try {
        return getStream(index, out, askMode);
    } catch (const SevenZipException &e) {
        setLastErrorText(e.message());
    } catch (const QInstaller::Error &e) {
        setLastErrorText(e.message());
    } catch (...) {
        setLastErrorText(tr("Lib7z", "Unknown exception caught (%1)").arg(QStringLiteral("GetStream")));
    }
    if (*out) {
        (*out)->Release();
        *out = nullptr;
    }
    return kFail;
}

HRESULT ExtractCallbackImpl::getStream(uint32_t index, ISequentialOutStream **out, int32_t askMode)
{
    m_currentIndex = index;
    m_current = Current::None;
    m_currentPath.clear();
    // Items the library only decodes on the way to a requested one (solid
    // blocks) get no stream: their data is not what the caller asked for.
    if (askMode == kAskSkip) {
        m_current = Current::Skipped;
        return kOk;
    }
    // The library only tests what it cannot unpack (an unknown method, no
    // password); the result that follows tells why.
    if (askMode != kAskExtract)
        return kOk;

    if (QIODevice *device = m_outputDevice.data()) {
        auto *stream = new QIODeviceSequentialOutStream(device, Borrowed);
        if (!stream->failureText().isEmpty()) {
            setLastErrorText(stream->failureText());
            delete stream;
            return kFail;
        }
        stream->AddRef();
        *out = stream;
        m_current = Current::Device;
        return kOk;
    }

    if (m_outputDirectory.isEmpty() || !m_archiveLevel)
        return kFail;

    QString path;
    if (itemPath(*m_archiveLevel, index, path) != kOk) {
        setLastErrorText(tr("ExtractCallbackImpl", "Could not retrieve path of archive item %1").arg(index));
        return kFail;
    }
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!isSafeItemPath(path)) {
        setLastErrorText(unsafePathText(path));
        return kFail;
    }
    const QFileInfo target(targetPath(path));
    const QString filePath = target.absoluteFilePath();
    DirectoryGuard guard(target.absolutePath());
    const QStringList created = guard.createMissing();
    const bool isDir = itemBool(m_archiveLevel->archive.get(), index, kpidIsDir);
    if (isDir)
        QDir(target.absolutePath()).mkdir(target.fileName());

    {
        QMutexLocker lock(&m_ownerMutex);
        if (m_owner) {
            for (const QString &folder : created)
                m_owner->noteCreatedPath(folder);
            if (!isDir && !m_owner->confirmFile(filePath))
                return kFail;
            m_owner->noteCreatedPath(filePath);
        }
    }

    if (isDir) {
        guard.dismiss();
        m_current = Current::Folder;
        m_currentPath = filePath;
        return kOk;
    }

    // Unbuffered: the library writes in large blocks, a second copy only costs.
    auto *file = new QFile(filePath);
    file->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    auto *stream = new QIODeviceSequentialOutStream(file, Owned);
    if (!stream->failureText().isEmpty()) {
        setLastErrorText(tr("ExtractCallbackImpl", "Could not open file: %1 (%2)").arg(filePath, stream->failureText()));
        delete stream;
        return kFail;
    }
    stream->AddRef();
    *out = stream;
    guard.dismiss();
    m_current = Current::File;
    m_currentPath = filePath;
    return kOk;
}

HRESULT ExtractCallbackImpl::PrepareOperation(int32_t)
{
    return kOk;
}

HRESULT ExtractCallbackImpl::SetOperationResult(int32_t result)
{
    try {
        return setOperationResult(result);
    } catch (const SevenZipException &e) {
        setLastErrorText(e.message());
    } catch (const QInstaller::Error &e) {
        setLastErrorText(e.message());
    } catch (...) {
        setLastErrorText(
            tr("Lib7z", "Unknown exception caught (%1)").arg(QStringLiteral("SetOperationResult")));
    }
    return kFail;
}

HRESULT ExtractCallbackImpl::setOperationResult(int32_t result)
{
    const Current current = m_current;
    m_current = Current::None;
    if (current == Current::Skipped || !m_archiveLevel)
        return kOk;
    IInArchive *arc = m_archiveLevel->archive.get();

    // A damaged or undecodable item fails the extraction and leaves no file.
    if (result != kOpOk) {
        if (current == Current::File)
            QFile::remove(m_currentPath);
        QString path;
        if (itemPath(*m_archiveLevel, m_currentIndex, path) != kOk)
            path = QString::number(m_currentIndex);
        QString kind = operationResultText(result);
        // Without a password an encrypted item cannot be decoded at all.
        if (result != kOpCrcError && itemBool(arc, m_currentIndex, kpidEncrypted))
            kind = operationResultText(kOpWrongPassword);
        setLastErrorText(tr("ExtractCallbackImpl", "Could not extract %1: %2")
                             .arg(path.replace(QLatin1Char('\\'), QLatin1Char('/')), kind));
        return kFail;
    }
    if (current != Current::File && current != Current::Folder)
        return kOk;

    PropVariant attributeValue;
    readItemProperty(arc, m_currentIndex, kpidAttrib, attributeValue);
    const quint32 attributes = attributeValue.vt == VT_UI4 ? attributeValue.ulVal : 0;
    const bool hasUnixMode = attributes & 0x8000;
    const QFile::Permissions permissions = permissionsFromAttributes(attributes);
    const QString filePath = m_currentPath;

    if (hasUnixMode && ((attributes >> 16) & 0xF000) == 0xA000) {
        QFile::remove(filePath);
        setLastErrorText(tr("ExtractCallbackImpl",
                            "Creating a link from archive is not implemented for windows. Link filename: %1")
                             .arg(filePath));
        return kFail;
    }

    if (current == Current::File) {
        // The platform layer takes UTF-8 (encodeName is the ANSI code page on Windows).
        const std::string native = filePath.toStdString();
        try {
            quint64 modified = 0;
            if (itemFileTime(arc, m_currentIndex, kpidMTime, modified)) {
                const uint64_t write = modified;
                platform::setFileTimes(native, &write, &write, &write);
                quint64 created = 0;
                quint64 accessed = 0;
                if (itemFileTime(arc, m_currentIndex, kpidCTime, created)
                    && itemFileTime(arc, m_currentIndex, kpidATime, accessed)) {
                    const uint64_t creation = created;
                    const uint64_t access = accessed;
                    platform::setFileTimes(native, &creation, &access, &write);
                }
            }
        } catch (...) {
            // A time of an unexpected type is not worth failing the item for.
        }
        if (hasUnixMode)
            QFile::setPermissions(filePath, permissions);
    } else if (hasUnixMode) {
        m_folders.append(qMakePair(filePath, permissions));
    }
    return kOk;
}

void ExtractCallbackImpl::finishFolders()
{
    // Deepest first, so a folder is still writable while its children change.
    std::sort(m_folders.begin(), m_folders.end(),
              [](const QPair<QString, QFile::Permissions> &a, const QPair<QString, QFile::Permissions> &b) {
                  return a.first.size() > b.first.size();
              });
    for (const auto &folder : qAsConst(m_folders))
        QFile::setPermissions(folder.first, folder.second);
    m_folders.clear();
}

void ExtractCallbackImpl::discardUnfinishedFile()
{
    // The library has released the item's stream by now, so the file is closed.
    if (m_current == Current::File)
        QFile::remove(m_currentPath);
    m_current = Current::None;
}

// ---- Operations ---------------------------------------------------------------------------------

void extractArchive(QFileDevice *archive, const QString &directory, ExtractCallback *callback)
{
    clearLastErrorText();
    std::unique_ptr<ExtractCallback> own;
    if (!callback) {
        own.reset(new ExtractCallback);
        callback = own.get();
    }
    ExtractCallbackImpl *impl = callback->implementation();
    impl->setOutputDirectory(directory);
    // A device left from an earlier single-item run would take every item.
    impl->setOutputDevice(nullptr);

    DirectoryGuard guard(QFileInfo(directory).absolutePath());
    guard.createMissing();
    OpenArchiveInfo *info = forDevice(archive);

    // Nothing is written when any item would land outside the folder.
    for (const ArchiveLevel &level : qAsConst(info->link.levels)) {
        uint32_t count = 0;
        if (level.archive->GetNumberOfItems(&count) != kOk)
            throw SevenZipException(tr("Lib7z", "Could not retrieve number of items in archive"));
        for (quint32 i = 0; i < count; ++i) {
            QString path;
            if (itemPath(level, i, path) != kOk)
                throw SevenZipException(tr("Lib7z", "Could not retrieve path of archive item %1").arg(i));
            if (!isSafeItemPath(path))
                throw SevenZipException(unsafePathText(path.replace(QLatin1Char('\\'), QLatin1Char('/'))));
        }
    }

    for (const ArchiveLevel &level : qAsConst(info->link.levels)) {
        impl->setArchiveLevel(&level);
        const HRESULT hr = level.archive->Extract(nullptr, 0xFFFFFFFFu, 0, impl);
        impl->setArchiveLevel(nullptr);
        if (hr != kOk) {
            impl->discardUnfinishedFile();
            impl->finishFolders();
            throw SevenZipException(resultMessage(hr));
        }
    }
    impl->finishFolders();
    guard.dismiss();
}

void extractFileFromArchive(QFileDevice *archive, const File &item, QFileDevice *target, ExtractCallback *callback)
{
    clearLastErrorText();
    try {
        std::unique_ptr<ExtractCallback> own;
        if (!callback) {
            own.reset(new ExtractCallback);
            callback = own.get();
        }
        OpenArchiveInfo *info = forDevice(archive);
        const int x = item.itemLocation.x();
        const int y = item.itemLocation.y();
        const int levels = info->link.levels.size();
        if (x < 0 || x >= levels) {
            throw SevenZipException(
                tr("Lib7z", "CArc index %1 out of bounds [0, %2]").arg(x).arg(levels - 1));
        }
        const ArchiveLevel &level = info->link.levels[x];
        uint32_t count = 0;
        if (level.archive->GetNumberOfItems(&count) != kOk)
            throw SevenZipException(tr("Lib7z", "Could not retrieve number of items in archive"));
        if (quint32(y) >= count) {
            throw SevenZipException(
                tr("Lib7z", "Item index %1 out of bounds [0, %2]").arg(y).arg(qint64(count) - 1));
        }
        QString path;
        if (itemPath(level, quint32(y), path) != kOk)
            throw SevenZipException(tr("Lib7z", "Could not retrieve path of archive item %1").arg(y));

        ExtractCallbackImpl *impl = callback->implementation();
        impl->setOutputDevice(target);
        impl->setArchiveLevel(&level);
        const uint32_t index = quint32(y);
        const HRESULT hr = level.archive->Extract(&index, 1, 0, impl);
        impl->setArchiveLevel(nullptr);
        if (hr != kOk)
            throw SevenZipException(resultMessage(hr));
    } catch (...) {
        rethrowAsSevenZipException(kExtractFileSignature);
    }
}

void extractFileFromArchive(QFileDevice *archive, const File &item, const QString &targetDirectory,
                            ExtractCallback *callback)
{
    clearLastErrorText();
    std::unique_ptr<ExtractCallback> own;
    if (!callback) {
        own.reset(new ExtractCallback);
        callback = own.get();
    }
    if (!isSafeItemPath(item.path))
        throw SevenZipException(unsafePathText(item.path));
    const QFileInfo target(targetDirectory + QLatin1Char('/') + item.path);
    DirectoryGuard guard(target.absolutePath());
    guard.createMissing();
    QFile out(target.absoluteFilePath());
    if (!out.open(QIODevice::WriteOnly)) {
        throw SevenZipException(
            tr("Lib7z", "Could not create output file for writing: %1").arg(target.absoluteFilePath()));
    }
    try {
        callback->setOutputDevice(&out);
        extractFileFromArchive(archive, item, &out, callback);
    } catch (...) {
        // A partly written or damaged file is worse than none.
        out.remove();
        throw;
    }
    if (item.permissions != 0)
        out.setPermissions(item.permissions);
    guard.dismiss();
}

} // namespace Lib7z
