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

QString &errorText()
{
    thread_local QString text;
    return text;
}

QString unsafePathText(const QString &path)
{
    return tr("Lib7z", "Refusing to extract %1: the path leaves the target folder").arg(path);
}

QString linkText(const QString &path)
{
    return tr("ExtractCallbackImpl", "Refusing to write through the link %1").arg(path);
}

// The platform layer takes UTF-8 (encodeName is the ANSI code page on Windows).
std::string nativePath(const QString &path)
{
    return path.toStdString();
}

// The folders below `directory` that an item goes into (the whole item path,
// or all of it but its file name). Anyone may have put a link in the place of
// one: whatever is written below it would land where it points, so it is
// refused. A read-only folder left by an earlier run takes new items again
// (its own permissions come back at the end). Folders still missing are made
// by the caller.
void prepareFolders(const QString &directory, const QString &itemPath, bool whole)
{
    QStringList parts = itemPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!whole && !parts.isEmpty())
        parts.removeLast();
    QString folder = directory;
    for (const QString &part : qAsConst(parts)) {
        folder += QLatin1Char('/') + part;
        const std::string native = nativePath(folder);
        switch (platform::pathKind(native)) {
        case platform::PathKind::Missing:
        case platform::PathKind::File: // the folder guard or the folder entry says so
            return;
        case platform::PathKind::Link:
            throw SevenZipException(linkText(QFileInfo(folder).absoluteFilePath()));
        case platform::PathKind::Folder:
            if (platform::isReadOnly(native))
                platform::setReadOnly(native, false);
            break;
        }
    }
}

// Opens a new file in the place of whatever stands at the file's path: an
// earlier run's file (read-only or not), a link, a hard link to a file
// elsewhere are removed, never opened and written through. Empty on success,
// else why not.
QString openReplacing(QFile &file)
{
    const std::string native = nativePath(file.fileName());
    switch (platform::pathKind(native)) {
    case platform::PathKind::Missing:
        break;
    case platform::PathKind::Folder:
        return tr("ExtractCallbackImpl", "a folder of that name is in the way");
    case platform::PathKind::File:
    case platform::PathKind::Link:
        if (!platform::removeFile(native))
            return tr("ExtractCallbackImpl", "the file in its place cannot be removed");
        break;
    }
    // NewOnly: whatever took the place since is not written through either.
    if (!file.open(QIODevice::NewOnly | QIODevice::Unbuffered))
        return file.errorString();
    return QString();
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
    errorText() = text;
}

QString lastErrorText()
{
    return errorText();
}

void clearLastErrorText()
{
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

HRESULT ExtractCallbackImpl::fail(const QString &text)
{
    QMutexLocker lock(&m_failureMutex);
    m_failure = text;
    return kFail;
}

QString ExtractCallbackImpl::takeFailure()
{
    QMutexLocker lock(&m_failureMutex);
    const QString text = m_failure;
    m_failure.clear();
    return text;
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
        return fail(tr("Lib7z", "Unknown exception caught (%1)").arg(QStringLiteral("reportProgress")));
    }
}

QString ExtractCallbackImpl::targetPath(const QString &itemPath) const
{
    return QStringLiteral("%1/%2").arg(m_outputDirectory, itemPath);
}

// Exceptions must not cross the archive library (it may call from its own
// threads): they become the operation's failure text and a failure code.
HRESULT ExtractCallbackImpl::GetStream(uint32_t index, ISequentialOutStream **out, int32_t askMode)
{
    if (!out)
        return kInvalidArg;
    *out = nullptr;
    try {
        return getStream(index, out, askMode);
    } catch (const SevenZipException &e) {
        fail(e.message());
    } catch (const QInstaller::Error &e) {
        fail(e.message());
    } catch (...) {
        fail(tr("Lib7z", "Unknown exception caught (%1)").arg(QStringLiteral("GetStream")));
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
            const QString text = stream->failureText();
            delete stream;
            return fail(text);
        }
        stream->AddRef();
        *out = stream;
        m_current = Current::Device;
        return kOk;
    }

    if (m_outputDirectory.isEmpty() || !m_archiveLevel)
        return kFail;

    QString path;
    if (itemPath(*m_archiveLevel, index, path) != kOk)
        return fail(tr("ExtractCallbackImpl", "Could not retrieve path of archive item %1").arg(index));
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!isSafeItemPath(path))
        return fail(unsafePathText(path));
    const QFileInfo target(targetPath(path));
    const QString filePath = target.absoluteFilePath();
    const bool isDir = itemBool(m_archiveLevel->archive.get(), index, kpidIsDir);
    prepareFolders(m_outputDirectory, path, isDir);
    DirectoryGuard guard(target.absolutePath());
    const QStringList created = guard.createMissing();
    if (isDir) {
        switch (platform::pathKind(nativePath(filePath))) {
        case platform::PathKind::Missing:
            if (!QDir(target.absolutePath()).mkdir(target.fileName()))
                throw SevenZipException(tr("DirectoryGuard", "Could not create folder: %1").arg(filePath));
            break;
        case platform::PathKind::Folder:
            break;
        case platform::PathKind::Link:
            throw SevenZipException(linkText(filePath));
        case platform::PathKind::File:
            throw SevenZipException(tr("DirectoryGuard", "Path exists but is not a folder: %1").arg(filePath));
        }
    }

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
    auto file = std::make_unique<QFile>(filePath);
    const QString why = openReplacing(*file);
    if (!why.isEmpty())
        return fail(tr("ExtractCallbackImpl", "Could not open file: %1 (%2)").arg(filePath, why));
    auto *stream = new QIODeviceSequentialOutStream(file.release(), Owned);
    if (!stream->failureText().isEmpty()) {
        const QString text =
            tr("ExtractCallbackImpl", "Could not open file: %1 (%2)").arg(filePath, stream->failureText());
        delete stream;
        return fail(text);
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
        return fail(e.message());
    } catch (const QInstaller::Error &e) {
        return fail(e.message());
    } catch (...) {
        return fail(tr("Lib7z", "Unknown exception caught (%1)").arg(QStringLiteral("SetOperationResult")));
    }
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
        return fail(tr("ExtractCallbackImpl", "Could not extract %1: %2")
                        .arg(path.replace(QLatin1Char('\\'), QLatin1Char('/')), kind));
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
        return fail(tr("ExtractCallbackImpl",
                       "Creating a link from archive is not implemented for windows. Link filename: %1")
                        .arg(filePath));
    }

    if (current == Current::File) {
        const std::string native = nativePath(filePath);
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
        // Only onto the file written: never through whatever took its place.
        if (hasUnixMode && platform::pathKind(native) == platform::PathKind::File)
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
    for (const auto &folder : qAsConst(m_folders)) {
        if (platform::pathKind(nativePath(folder.first)) == platform::PathKind::Folder)
            QFile::setPermissions(folder.first, folder.second);
    }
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

namespace {

// The message of a failed Extract call: the cause a callback recorded
// becomes this thread's last error text.
QString failureMessage(ExtractCallbackImpl *impl, HRESULT result)
{
    const QString cause = impl->takeFailure();
    if (!cause.isEmpty())
        setLastErrorText(cause);
    return resultMessage(result);
}

} // namespace

void extractArchive(QFileDevice *archive, const QString &directory, ExtractCallback *callback)
{
    clearLastErrorText();
    std::unique_ptr<ExtractCallback> own;
    if (!callback) {
        own.reset(new ExtractCallback);
        callback = own.get();
    }
    ExtractCallbackImpl *impl = callback->implementation();
    impl->takeFailure();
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
            throw SevenZipException(failureMessage(impl, hr));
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
        impl->takeFailure();
        impl->setOutputDevice(target);
        impl->setArchiveLevel(&level);
        const uint32_t index = quint32(y);
        const HRESULT hr = level.archive->Extract(&index, 1, 0, impl);
        impl->setArchiveLevel(nullptr);
        if (hr != kOk)
            throw SevenZipException(failureMessage(impl, hr));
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
    prepareFolders(targetDirectory, item.path, false);
    DirectoryGuard guard(target.absolutePath());
    guard.createMissing();
    QFile out(target.absoluteFilePath());
    if (!openReplacing(out).isEmpty()) {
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
