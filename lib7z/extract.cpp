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

// Passed to rethrowAsSevenZipException when the single-item extraction into a device fails.
const char *const kExtractFileSignature =
    "void __cdecl Lib7z::extractFileFromArchive(class QFileDevice *,const class Lib7z::File &,"
    "class QFileDevice *,class Lib7z::ExtractCallback *)";

namespace {

// One text per thread: an operation's cause is stored and read on the thread that ran it, and
// operations on other threads cannot overwrite it.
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

// What went wrong with one item, in the words of the archive tools.
QString operationResultText(int32_t result)
{
    // Codes not listed here come out as "Unknown error" followed by the number.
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

// Builds the message for a failed result, and a last error text recorded on this thread wins over
// the code. For example 0x80004004 with no text gives "internal code: E_ABORT", 0 is reported as
// not being an error, and an unlisted code is printed as a signed number.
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
    // Backslashes become '/' so that createMissing splits the path the same way whatever
    // separators it came with.
    m_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

DirectoryGuard::~DirectoryGuard()
{
    // Removes the folder only when this guard created it and it was not released. rmdir removes
    // only the empty last folder, so parents made by the same mkpath stay.
    if (m_created && !m_released && !QDir().rmdir(m_path))
        qWarning().nospace() << "Could not delete directory " << m_path;
}

// Returns the absolute paths of the folders that were missing, outermost first. An existing folder
// gives an empty list, and an existing non-folder throws.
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
    // For "/a/b/c" with only "/a" present, the loop collects "/a/b/c", then puts "/a/b" in front
    // of it, and stops at "/a". A first slash at index 0, or no slash at all, ends it at the top.
    while (!folder.isEmpty() && !QFileInfo::exists(folder)) {
        missing.prepend(QFileInfo(folder).absoluteFilePath());
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        folder = folder.left(slash);
    }
    // mkpath makes every missing level at once, and only a success marks the path as created for
    // the destructor.
    m_created = QDir().mkpath(m_path);
    if (!m_created)
        throw SevenZipException(tr("DirectoryGuard", "Could not create folder: %1").arg(m_path));
    return missing;
}

// ---- OutputTree ------------------------------------------------------------------------

unsigned unixMode(QFile::Permissions permissions)
{
    // Owner and user flags are merged into the owner digit, then group and others follow. For
    // ReadOwner|WriteOwner|ReadGroup|ReadOther (0x6044) this gives 6, 4 and 4, that is 0644.
    const unsigned p = unsigned(int(permissions));
    return (((p >> 12) | (p >> 8)) & 7) << 6 | ((p >> 4) & 7) << 3 | (p & 7);
}

void OutputTree::open(const QString &directory)
{
    // Any earlier tree's open folders and its record of created items are dropped first.
    close();
    m_directory = directory;
}

void OutputTree::close()
{
    m_chain.clear();
    m_root.close();
    m_base.close();
    m_rootName.clear();
    // After this, removeCreated has nothing left to undo.
    m_created.clear();
}

QString OutputTree::absolute(const QStringList &parts) const
{
    // An empty part list stands for the output folder itself.
    if (parts.isEmpty())
        return QFileInfo(m_directory).absoluteFilePath();
    return QFileInfo(QStringLiteral("%1/%2").arg(m_directory, parts.join(QLatin1Char('/')))).absoluteFilePath();
}

namespace {

[[noreturn]] void refuseFolder(platform::OpenStatus status, const QString &path)
{
    switch (status) {
    case platform::OpenStatus::Link:
        throw SevenZipException(linkText(path));
    case platform::OpenStatus::WrongKind:
    case platform::OpenStatus::Exists:
        throw SevenZipException(tr("DirectoryGuard", "Path exists but is not a folder: %1").arg(path));
    default:
        throw SevenZipException(tr("DirectoryGuard", "Could not create folder: %1").arg(path));
    }
}

} // namespace

// The folder the caller names is taken as it is (followed, if a link); it is
// created, when missing, relative to the folder holding it.
const platform::Folder &OutputTree::rootFolder(QStringList &created)
{
    // Opened once and then reused; every folder and file below is reached relative to this handle.
    if (m_root.isOpen())
        return m_root;
    const QString path = absolute({});
    const std::string native = nativePath(path);
    platform::OpenStatus status = platform::openFolder(native, m_root, true);
    // A missing output folder is created inside its parent. The parent is opened and kept in
    // m_base so the folder can later be removed by name.
    if (status == platform::OpenStatus::Missing) {
        std::string folder;
        if (!platform::splitPath(native, folder, m_rootName)
            || platform::openFolder(folder, m_base, true) != platform::OpenStatus::Ok)
            refuseFolder(platform::OpenStatus::Failed, path);
        status = platform::createFolderIn(m_base, m_rootName, m_root);
        if (status == platform::OpenStatus::Ok) {
            created << path;
            // An empty part list records the output folder itself as created.
            m_created.emplace_back(QStringList(), true);
        }
    }
    if (status != platform::OpenStatus::Ok)
        refuseFolder(status, path);
    return m_root;
}

const platform::Folder &OutputTree::folder(const QStringList &parts, QStringList &created)
{
    // m_chain holds the folders opened for the previous call, from the top down. For a chain a/b/c
    // and parts a/b/d, common is 2: c is dropped, b is reused, and only d is opened or created.
    const platform::Folder *current = &rootFolder(created);
    size_t common = 0;
    while (common < m_chain.size() && int(common) < parts.size() && m_chain[common].first == parts[int(common)])
        ++common;
    m_chain.erase(m_chain.begin() + std::ptrdiff_t(common), m_chain.end());
    if (common)
        current = &m_chain.back().second;
    for (int i = int(common); i < parts.size(); ++i) {
        const QStringList sub = parts.mid(0, i + 1);
        const std::string name = nativePath(parts[i]);
        platform::Folder next;
        // Creating first and opening only on Exists means an existing folder is never replaced,
        // and a new folder is told apart from an old one in the created record.
        platform::OpenStatus status = platform::createFolderIn(*current, name, next);
        if (status == platform::OpenStatus::Ok) {
            created << absolute(sub);
            m_created.emplace_back(sub, true);
        } else if (status == platform::OpenStatus::Exists) {
            status = platform::openFolderIn(*current, name, next);
            // A read-only folder left by an earlier run takes new items again
            // (its own permissions come back at the end).
            if (status == platform::OpenStatus::Ok)
                platform::makeWritable(next);
        }
        // A link, a file or anything else standing in the way of a level ends the call with an
        // exception.
        if (status != platform::OpenStatus::Ok)
            refuseFolder(status, absolute(sub));
        m_chain.emplace_back(parts[i], std::move(next));
        // Taken from the chain's new last element, which is the folder the next level is made in.
        current = &m_chain.back().second;
    }
    // The reference points into m_chain or at the root, so it holds only until the next call that
    // changes the chain.
    return *current;
}

void OutputTree::dropLastCreatedFolder(const QStringList &parts)
{
    // Removes a folder only when the last thing recorded as created is exactly this folder. Once a
    // file or a deeper folder has been recorded after it, the folder stays.
    if (m_created.empty() || !m_created.back().second || m_created.back().first != parts)
        return;
    m_created.pop_back();
    if (parts.isEmpty()) {
        m_chain.clear();
        m_root.close();
        // The output folder itself is removed by name from the parent held in m_base.
        platform::removeEmptyFolderIn(m_base, m_rootName);
        return;
    }
    // Only a chain that ends at this folder gives its parent; otherwise nothing is removed.
    if (m_chain.size() != size_t(parts.size()))
        return;
    m_chain.pop_back();
    const platform::Folder &parent = m_chain.empty() ? m_root : m_chain.back().second;
    if (!platform::removeEmptyFolderIn(parent, nativePath(parts.last())))
        qWarning().nospace() << "Could not delete directory " << absolute(parts);
}

int OutputTree::createFile(const QStringList &parts, const QString &name, QString &why)
{
    QStringList created;
    // The folders come from folder(), whose list of new folders is not used here, so callers that
    // report folders call folder() first.
    const platform::Folder &dir = folder(parts, created);
    const std::string native = nativePath(name);
    // Whatever stands there (an earlier run's file, read-only or not, a link,
    // a second name of a file elsewhere) is removed, never opened.
    switch (platform::kindIn(dir, native)) {
    case platform::PathKind::Missing:
        break;
    case platform::PathKind::Folder:
        why = tr("ExtractCallbackImpl", "a folder of that name is in the way");
        return -1;
    case platform::PathKind::File:
    case platform::PathKind::Link:
        if (!platform::removeFileIn(dir, native)) {
            why = tr("ExtractCallbackImpl", "the file in its place cannot be removed");
            return -1;
        }
        break;
    }
    platform::OpenStatus status = platform::OpenStatus::Failed;
    const int fd = platform::createFileIn(dir, native, &status);
    if (fd < 0) {
        // Exists after a successful removal means something was put there in between.
        why = status == platform::OpenStatus::Exists ? tr("ExtractCallbackImpl", "something took its place")
                                                     : QString::fromStdString(platform::lastErrorText());
        return -1;
    }
    // Recorded as a file (false), so removeCreated deletes it instead of treating it as a folder.
    m_created.emplace_back(parts + QStringList(name), false);
    return fd;
}

void OutputTree::removeFile(const QStringList &parts, const QString &name)
{
    QStringList created;
    try {
        platform::removeFileIn(folder(parts, created), nativePath(name));
    } catch (const SevenZipException &) {
        // Not there any more: nothing to remove.
    }
}

namespace {

// The folder below root that parts name, each level opened without
// following anything; not open when anything on the way is not a folder.
platform::Folder walk(const platform::Folder &root, const QStringList &parts)
{
    platform::Folder current;
    const platform::Folder *at = &root;
    for (const QString &part : parts) {
        platform::Folder next;
        if (platform::openFolderIn(*at, nativePath(part), next) != platform::OpenStatus::Ok)
            return platform::Folder();
        current = std::move(next);
        at = &current;
    }
    if (parts.isEmpty())
        return platform::Folder(); // the root itself is the caller's
    return current;
}

} // namespace

void OutputTree::setFolderPermissions(const QStringList &parts, QFile::Permissions permissions)
{
    // Before the output folder has been opened, no folder below it can have been made.
    if (!m_root.isOpen())
        return;
    // The root's own permissions are never changed here, because walk returns a closed folder for
    // empty parts.
    const platform::Folder folder = walk(m_root, parts);
    if (folder.isOpen())
        platform::setPermissions(folder, unixMode(permissions));
}

void OutputTree::removeCreated()
{
    // Open chain handles are dropped before anything is removed.
    m_chain.clear();
    // Newest first, so files and inner folders go before the folders that hold them.
    for (auto it = m_created.rbegin(); it != m_created.rend(); ++it) {
        const QStringList &parts = it->first;
        if (parts.isEmpty()) {
            m_root.close();
            platform::removeEmptyFolderIn(m_base, m_rootName);
            continue;
        }
        if (!m_root.isOpen())
            continue;
        const QStringList above = parts.mid(0, parts.size() - 1);
        // Parents are reopened level by level, so an entry whose folder was replaced by something
        // else is skipped instead of followed.
        const platform::Folder parent = walk(m_root, above);
        const platform::Folder &dir = above.isEmpty() ? m_root : parent;
        if (!dir.isOpen())
            continue;
        const std::string name = nativePath(parts.last());
        // The bool says whether the entry is a folder.
        if (it->second)
            platform::removeEmptyFolderIn(dir, name);
        else
            platform::removeFileIn(dir, name);
    }
    m_created.clear();
}

// ---- ExtractCallback ------------------------------------------------------------------------

ExtractCallback::ExtractCallback() : m_impl(new ExtractCallbackImpl(this))
{
    // The facade holds one reference to the implementation for its whole lifetime.
    m_impl->AddRef();
}

ExtractCallback::~ExtractCallback()
{
    // Detached before the release, so an implementation that another holder keeps alive no longer
    // calls back into a destroyed owner.
    m_impl->detach();
    m_impl->Release();
}

// Default answers: every file is accepted, created paths are not noted, and progress never stops
// the run.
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
    // Under the owner mutex, so a progress report that is already running finishes before the
    // owner is forgotten.
    QMutexLocker lock(&m_ownerMutex);
    m_owner = nullptr;
}

HRESULT ExtractCallbackImpl::fail(const QString &text)
{
    QMutexLocker lock(&m_failureMutex);
    // Each call replaces the text, so the last recorded cause is the one reported. The returned
    // kFail lets callers write return fail(...).
    m_failure = text;
    return kFail;
}

QString ExtractCallbackImpl::takeFailure()
{
    QMutexLocker lock(&m_failureMutex);
    const QString text = m_failure;
    // Read and cleared together, so a cause is reported once and a later run starts with none.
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
    // A null pointer keeps the last known value. With no total yet, no report is made, and without
    // an owner the call is accepted silently.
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
        // An exception from the owner's handler becomes the failure text and kFail instead of
        // crossing into the library.
        return fail(tr("Lib7z", "Unknown exception caught (%1)").arg(QStringLiteral("reportProgress")));
    }
}

QString ExtractCallbackImpl::targetPath(const QString &itemPath) const
{
    // Joins the output folder and the item path as given. The result is used for messages and for
    // the owner; files themselves are never opened through it.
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
    // Any stream already handed out is released again, so the library gets null together with the
    // failure.
    if (*out) {
        (*out)->Release();
        *out = nullptr;
    }
    return kFail;
}

HRESULT ExtractCallbackImpl::getStream(uint32_t index, ISequentialOutStream **out, int32_t askMode)
{
    // Per-item state is reset first; setOperationResult reads it when the library reports the
    // item's result.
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

    // With an output device set, whatever item is asked for is written into that device, and no
    // folder or file is made.
    if (QIODevice *device = m_outputDevice.data()) {
        auto *stream = new QIODeviceSequentialOutStream(device, Borrowed);
        // A stream that failed on construction is deleted here, since no reference has been taken
        // on it yet.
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

    // With no output folder or no archive level, the call returns kFail without a failure text.
    if (m_outputDirectory.isEmpty() || !m_archiveLevel)
        return kFail;

    QString path;
    if (itemPath(*m_archiveLevel, index, path) != kOk)
        return fail(tr("ExtractCallbackImpl", "Could not retrieve path of archive item %1").arg(index));
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Checked again for each item, although extractArchive has already checked every path before
    // the first write. A path made only of separators has no parts and is refused as well.
    if (!isSafeItemPath(path) || parts.isEmpty())
        return fail(unsafePathText(path));
    const QString filePath = QFileInfo(targetPath(path)).absoluteFilePath();
    // For "a/b/c", folderParts is a/b, and a folder item also opens or creates c itself.
    const bool isDir = itemBool(m_archiveLevel->archive.get(), index, kpidIsDir);
    // Every folder on the way is entered or created relative to the one above.
    const QStringList folderParts = parts.mid(0, parts.size() - 1);
    QStringList created;
    m_tree.folder(folderParts, created);
    if (isDir) {
        QStringList itself; // the folder item is noted once, as its path
        m_tree.folder(parts, itself);
    }

    {
        // The owner is asked and told under its mutex, so it cannot be detached midway. Without an
        // owner, nothing is reported or confirmed.
        QMutexLocker lock(&m_ownerMutex);
        if (m_owner) {
            for (const QString &folder : created)
                m_owner->noteCreatedPath(folder);
            // A refused file undoes only a folder that was created for it last, and fails without
            // a text.
            if (!isDir && !m_owner->confirmFile(filePath)) {
                m_tree.dropLastCreatedFolder(folderParts);
                return kFail;
            }
            m_owner->noteCreatedPath(filePath);
        }
    }

    if (isDir) {
        m_current = Current::Folder;
        m_currentParts = parts;
        m_currentPath = filePath;
        return kOk;
    }

    closeCurrentFile(); // an earlier item's, left open by a failure
    QString why;
    // The name is created inside the folder handle, not by path, and anything already standing
    // there is removed first.
    const int fd = m_tree.createFile(folderParts, parts.last(), why);
    if (fd < 0) {
        m_tree.dropLastCreatedFolder(folderParts);
        return fail(tr("ExtractCallbackImpl", "Could not open file: %1 (%2)").arg(filePath, why));
    }
    // Unbuffered: the library writes in large blocks, a second copy only costs.
    // The file stays open past the stream, for its times and permissions.
    if (!m_currentFile.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        // The QFile did not take the descriptor, so it is closed here and the empty file is
        // removed.
        platform::closeFile(fd);
        m_tree.removeFile(folderParts, parts.last());
        return fail(tr("ExtractCallbackImpl", "Could not open file: %1 (%2)").arg(filePath, m_currentFile.errorString()));
    }
    auto *stream = new QIODeviceSequentialOutStream(&m_currentFile, Borrowed);
    // This object's own reference keeps the stream readable for its failure text after the library
    // lets go; the AddRef below is the library's reference.
    m_currentStream = SevenZip::Ref<QIODeviceSequentialOutStream>(stream);
    stream->AddRef();
    *out = stream;
    m_current = Current::File;
    m_currentParts = parts;
    m_currentPath = filePath;
    return kOk;
}

void ExtractCallbackImpl::closeCurrentFile()
{
    // The stream is released first, then the file it writes into.
    m_currentStream.reset();
    m_currentFile.close();
}

void ExtractCallbackImpl::removeCurrentFile()
{
    closeCurrentFile();
    // The file is found again through its folder parts, not through its full path.
    if (!m_currentParts.isEmpty())
        m_tree.removeFile(m_currentParts.mid(0, m_currentParts.size() - 1), m_currentParts.last());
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
    // Taken and reset first, so a second result for the same item finds nothing in progress.
    const Current current = m_current;
    m_current = Current::None;
    if (current == Current::File)
        m_currentStream.reset(); // the library has released it: the data is all there
    // Skipped items, and calls made outside an Extract run, are accepted without a check.
    if (current == Current::Skipped || !m_archiveLevel)
        return kOk;
    IInArchive *arc = m_archiveLevel->archive.get();

    // A damaged or undecodable item fails the extraction and leaves no file.
    if (result != kOpOk) {
        if (current == Current::File)
            removeCurrentFile();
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
    // A successful test or a device item has nothing more to set.
    if (current != Current::File && current != Current::Folder)
        return kOk;

    PropVariant attributeValue;
    readItemProperty(arc, m_currentIndex, kpidAttrib, attributeValue);
    const quint32 attributes = attributeValue.vt == VT_UI4 ? attributeValue.ulVal : 0;
    // With bit 0x8000 set, the upper 16 bits are read as a mode. A mode whose type field is 0xA000
    // is refused below as a link, and a file already written for it is removed.
    const bool hasUnixMode = attributes & 0x8000;
    const QFile::Permissions permissions = permissionsFromAttributes(attributes);

    if (hasUnixMode && ((attributes >> 16) & 0xF000) == 0xA000) {
        if (current == Current::File)
            removeCurrentFile();
        return fail(tr("ExtractCallbackImpl",
                       "Creating a link from archive is not implemented for windows. Link filename: %1")
                        .arg(m_currentPath));
    }

    if (current == Current::File) {
        // On the file written, through its descriptor: never through
        // whatever took its place at the path.
        const int fd = m_currentFile.isOpen() ? m_currentFile.handle() : -1;
        try {
            quint64 modified = 0;
            // The modification time goes into all three slots first. The creation and access times
            // replace theirs only when the archive has both.
            if (itemFileTime(arc, m_currentIndex, kpidMTime, modified)) {
                const uint64_t write = modified;
                platform::setFileTimes(fd, &write, &write, &write);
                quint64 created = 0;
                quint64 accessed = 0;
                if (itemFileTime(arc, m_currentIndex, kpidCTime, created)
                    && itemFileTime(arc, m_currentIndex, kpidATime, accessed)) {
                    const uint64_t creation = created;
                    const uint64_t access = accessed;
                    platform::setFileTimes(fd, &creation, &access, &write);
                }
            }
        } catch (...) {
            // A time of an unexpected type is not worth failing the item for.
        }
        // Never write for group and others (the platform layer masks it).
        if (hasUnixMode)
            platform::setPermissions(fd, unixMode(permissions));
        // Closed only after the times and permissions have been set through its descriptor.
        closeCurrentFile();
    } else if (hasUnixMode) {
        // Folder permissions wait for finishFolders, because a folder made read-only now could
        // block items written into it later.
        m_folders.append(qMakePair(m_currentParts, permissions));
    }
    return kOk;
}

void ExtractCallbackImpl::finishFolders()
{
    // Deepest first, so a folder is still writable while its children change.
    std::sort(m_folders.begin(), m_folders.end(),
              [](const QPair<QStringList, QFile::Permissions> &a, const QPair<QStringList, QFile::Permissions> &b) {
                  // Depth is the number of parts, and folders of equal depth come in any order.
                  return a.first.size() > b.first.size();
              });
    for (const auto &folder : qAsConst(m_folders))
        m_tree.setFolderPermissions(folder.first, folder.second);
    m_folders.clear();
}

void ExtractCallbackImpl::discardUnfinishedFile()
{
    // The library has released the item's stream by now. A write it broke
    // off at (a full disk) names the item and the system's reason.
    if (m_current == Current::File && m_currentStream) {
        // The first recorded cause is kept; the write error only fills an empty failure text.
        const QString why = m_currentStream->failureText();
        if (!why.isEmpty()) {
            QMutexLocker lock(&m_failureMutex);
            if (m_failure.isEmpty())
                m_failure = tr("ExtractCallbackImpl", "Could not write %1: %2").arg(m_currentPath, why);
        }
    }
    // A file cut short is removed, and afterwards no item is in progress.
    if (m_current == Current::File)
        removeCurrentFile();
    closeCurrentFile();
    m_current = Current::None;
}

void ExtractCallbackImpl::removeCreated()
{
    // The current file is closed before everything created is removed, and pending folder
    // permissions are dropped.
    closeCurrentFile();
    m_folders.clear();
    m_tree.removeCreated();
}

void ExtractCallbackImpl::closeOutput()
{
    closeCurrentFile();
    m_tree.close();
}

// ---- Operations ---------------------------------------------------------------------------------

namespace {

// The message of a failed Extract call: the cause a callback recorded
// becomes this thread's last error text.
QString failureMessage(ExtractCallbackImpl *impl, HRESULT result)
{
    // takeFailure clears the cause, so each failure is reported once.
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
    // Clears a cause left over from an earlier run with the same callback.
    impl->takeFailure();
    impl->setOutputDirectory(directory);
    // A device left from an earlier single-item run would take every item.
    impl->setOutputDevice(nullptr);

    // absolutePath gives the folder that holds directory. For "/out/pkg" the guard makes "/out" if
    // it is missing, and the tree's rootFolder creates "pkg" inside it.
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

    impl->openOutput();
    for (const ArchiveLevel &level : qAsConst(info->link.levels)) {
        // The level is set only for the length of the Extract call; the callbacks use it for item
        // paths and properties.
        impl->setArchiveLevel(&level);
        const HRESULT hr = level.archive->Extract(nullptr, 0xFFFFFFFFu, 0, impl);
        impl->setArchiveLevel(nullptr);
        if (hr != kOk) {
            // A failed extraction leaves nothing of its own behind.
            impl->discardUnfinishedFile();
            impl->removeCreated();
            impl->closeOutput();
            throw SevenZipException(failureMessage(impl, hr));
        }
    }
    // Folder permissions are applied only after all levels are done. The guard is then dismissed
    // so the parent folder stays.
    impl->finishFolders();
    impl->closeOutput();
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
        // x picks the archive level and y the item within it, and both are checked against the
        // actual counts. For 3 levels, x = 3 fails with "[0, 2]".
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
            // qint64 keeps an empty level's upper bound at -1 instead of wrapping around.
            throw SevenZipException(
                tr("Lib7z", "Item index %1 out of bounds [0, %2]").arg(y).arg(qint64(count) - 1));
        }
        QString path;
        if (itemPath(level, quint32(y), path) != kOk)
            throw SevenZipException(tr("Lib7z", "Could not retrieve path of archive item %1").arg(y));

        ExtractCallbackImpl *impl = callback->implementation();
        impl->takeFailure();
        // Every item asked for goes into target; the output directory plays no part here.
        impl->setOutputDevice(target);
        impl->setArchiveLevel(&level);
        const uint32_t index = quint32(y);
        const HRESULT hr = level.archive->Extract(&index, 1, 0, impl);
        impl->setArchiveLevel(nullptr);
        if (hr != kOk)
            throw SevenZipException(failureMessage(impl, hr));
    } catch (...) {
        // Every exception, including those thrown above, is passed to rethrowAsSevenZipException
        // with this function's signature.
        rethrowAsSevenZipException(kExtractFileSignature);
    }
}

void extractFileFromArchive(QFileDevice *archive, const File &item, const QString &targetDirectory,
                            ExtractCallback *callback)
{
    clearLastErrorText();
    // A callback made here is passed down, so the inner call does not make another one.
    std::unique_ptr<ExtractCallback> own;
    if (!callback) {
        own.reset(new ExtractCallback);
        callback = own.get();
    }
    // The path is checked before any folder is touched. A path made only of separators has no
    // parts and is refused too.
    if (!isSafeItemPath(item.path))
        throw SevenZipException(unsafePathText(item.path));
    QString itemPath = item.path;
    const QStringList parts = itemPath.replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QFileInfo target(targetDirectory + QLatin1Char('/') + item.path);
    if (parts.isEmpty())
        throw SevenZipException(unsafePathText(item.path));
    const QStringList folderParts = parts.mid(0, parts.size() - 1);
    // As in extractArchive, the guard covers the folder that holds targetDirectory.
    DirectoryGuard guard(QFileInfo(targetDirectory).absolutePath());
    guard.createMissing();
    OutputTree tree;
    tree.open(targetDirectory);
    QStringList created;
    // Folders are made relative to targetDirectory before the file is created; their list is not
    // reported.
    tree.folder(folderParts, created);
    QString why;
    const int fd = tree.createFile(folderParts, parts.last(), why);
    QFile out;
    if (fd < 0 || !out.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        // Both the folders and the file that this call created are removed again.
        tree.removeCreated();
        throw SevenZipException(
            tr("Lib7z", "Could not create output file for writing: %1").arg(target.absoluteFilePath()));
    }
    try {
        callback->setOutputDevice(&out);
        // The inner call writes into out through the device path.
        extractFileFromArchive(archive, item, &out, callback);
    } catch (...) {
        // A partly written or damaged file is worse than none.
        out.close();
        tree.removeCreated();
        throw;
    }
    // Permissions are applied through the descriptor; zero leaves them as they were at creation.
    if (item.permissions != 0)
        platform::setPermissions(out.handle(), unixMode(item.permissions));
    // On success the guard is dismissed. out closes its descriptor when it goes out of scope.
    guard.dismiss();
}

} // namespace Lib7z
