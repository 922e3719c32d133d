// Archive creation: the sources are packed into a temporary file, which stays
// reserved the whole time, and then copied into the archive device.
#include "lib7z/internal.h"
#include "lib7z/updatecallback.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QTemporaryFile>

#include <algorithm>
#include <memory>

namespace Lib7z {

using namespace SevenZip;

// Names this function in the warning about a temporary file that could not be removed, and in the
// message for an exception of unknown type.
const char *const kCreateArchiveSignature =
    "void __cdecl Lib7z::createArchive(class QFileDevice *,const class QStringList &,"
    "class Lib7z::UpdateCallback *)";

namespace {

constexpr quint32 kNotFound = 2; // ERROR_FILE_NOT_FOUND

// One entry of the archive to be written. All entries are gathered before the library is called,
// so every later query is answered from memory.
struct SourceItem {
    // The name stored in the archive, with '/' separators. createArchive rejects two entries that
    // have the same name.
    QString archivePath;
    // The absolute path on disk that GetStream opens for the item's data.
    QString filePath;
    bool isDir = false;
    // Zero for folders, which have no data.
    quint64 size = 0;
    quint32 attributes = 0;
    platform::FileTimes times;
    // False when the platform layer could not read the times; GetProperty then leaves all three
    // time properties empty.
    bool hasTimes = false;
};

SourceItem describe(const QString &filePath, const QString &archivePath, const QFileInfo &info)
{
    SourceItem item;
    item.archivePath = archivePath;
    item.filePath = filePath;
    item.isDir = info.isDir();
    item.size = item.isDir ? 0 : quint64(info.size());
    // The platform layer takes UTF-8 (encodeName is the ANSI code page on Windows).
    const std::string native = filePath.toStdString();
    // When the attributes cannot be read, a folder gets 0x10 and anything else gets 0x20.
    if (!platform::getFileAttributes(native, item.attributes))
        item.attributes = item.isDir ? 0x10u : 0x20u;
    item.hasTimes = platform::getFileTimes(native, item.times);
    return item;
}

// The archive library's update callback, answering from the collected items
// and telling the facade's callback what happens.
class UpdateCallbackGlue : public Unknown<IArchiveUpdateCallback>
{
public:
    // Takes its own reference on the callback implementation and drops it in the destructor, so
    // the implementation outlives every call the library makes through this object.
    UpdateCallbackGlue(const QVector<SourceItem> &items, UpdateCallbackImpl *impl) : m_items(items), m_impl(impl)
    {
        m_impl->AddRef();
    }
    virtual ~UpdateCallbackGlue() { m_impl->Release(); }

    HRESULT Z7_CALL SetTotal(uint64_t total) override
    {
        // The mutex keeps calls that the library may make from several threads from reaching the
        // implementation at the same time.
        QMutexLocker lock(&m_mutex);
        return m_impl->SetTotal(total);
    }
    HRESULT Z7_CALL SetCompleted(const uint64_t *completed) override
    {
        QMutexLocker lock(&m_mutex);
        // Copied into a quint64 to match the implementation's signature; a null pointer from the
        // library stays null.
        quint64 value = completed ? *completed : 0;
        const HRESULT hr = m_impl->SetCompleted(completed ? &value : nullptr);
        // A progress error is returned as it is. Only when progress was accepted is the
        // implementation asked whether to break off, and a non-Ok answer from either call aborts
        // the update.
        return hr != kOk ? hr : m_impl->CheckBreak();
    }

    // Every item is reported with new data and new properties. An index past the collected items
    // is an invalid argument.
    HRESULT Z7_CALL GetUpdateItemInfo(uint32_t index, int32_t *newData, int32_t *newProps,
                                      uint32_t *indexInArchive) override
    {
        if (index >= uint32_t(m_items.size()))
            return kInvalidArg;
        if (newData)
            *newData = 1;
        if (newProps)
            *newProps = 1;
        if (indexInArchive)
            *indexInArchive = 0xFFFFFFFFu;
        return kOk;
    }

    HRESULT Z7_CALL GetProperty(uint32_t index, PROPID id, PROPVARIANT *value) override
    {
        if (!value)
            return kInvalidArg;
        // Zeroed first, so an index out of range, an unknown property or missing times all leave
        // the value empty instead of holding stale data.
        std::memset(value, 0, sizeof *value);
        if (index >= uint32_t(m_items.size()))
            return kInvalidArg;
        const SourceItem &item = m_items[int(index)];
        switch (id) {
        case kpidPath:
            // The path string is allocated through the loaded library, and a null result is
            // reported as out of memory.
            value->bstrVal = Library::instance()->allocString(item.archivePath);
            if (!value->bstrVal)
                return kOutOfMemory;
            value->vt = VT_BSTR;
            break;
        case kpidIsDir:
        // Both ids share this branch: an anti-item is never reported, and IsDir is true only for
        // folders.
        case kpidIsAnti:
            value->vt = VT_BOOL;
            value->boolVal = (id == kpidIsDir && item.isDir) ? kVariantTrue : 0;
            break;
        case kpidSize:
            value->vt = VT_UI8;
            value->uhVal = item.size;
            break;
        case kpidAttrib:
            value->vt = VT_UI4;
            value->ulVal = item.attributes;
            break;
        case kpidCTime:
        case kpidATime:
        case kpidMTime:
            if (item.hasTimes) {
                value->vt = VT_FILETIME;
                // Each of the three ids picks its own member of the times read in describe.
                value->filetime = id == kpidCTime ? item.times.creation
                    : id == kpidATime             ? item.times.access
                                                  : item.times.write;
            }
            break;
        default:
            break;
        }
        return kOk;
    }

    HRESULT Z7_CALL GetStream(uint32_t index, ISequentialInStream **stream) override
    {
        if (!stream)
            return kInvalidArg;
        *stream = nullptr;
        if (index >= uint32_t(m_items.size()))
            return kInvalidArg;
        const SourceItem &item = m_items[int(index)];
        QMutexLocker lock(&m_mutex);
        // The implementation hears of every item, folders included, before any file is opened, and
        // a non-Ok answer stops the update.
        HRESULT hr = m_impl->GetStream(item.archivePath, false);
        if (hr != kOk)
            return hr;
        // Folders carry no data, so they get a success with a null stream.
        if (item.isDir)
            return kOk;
        // Called from the library's threads: no Qt object is made here.
        const int fd = platform::openForReading(item.filePath.toStdString());
        if (fd < 0) {
            const quint32 error = platform::lastErrorNumber();
            const QString why = QString::fromStdString(platform::lastErrorText());
            // An unreadable file is put to the implementation. Ok means leave the file out and go
            // on; any other result aborts with that result.
            hr = m_impl->OpenFileError(item.filePath, error);
            if (hr == kOk) {
                qWarning().noquote() << "Could not read" << item.filePath << "-" << why;
                return kFalse; // left out of the archive
            }
            return hr;
        }
        // The reference added here is the one handed to the library through stream.
        auto *source = new DescriptorInStream(fd);
        source->AddRef();
        *stream = source;
        return kOk;
    }

    HRESULT Z7_CALL SetOperationResult(int32_t result) override
    {
        QMutexLocker lock(&m_mutex);
        return m_impl->SetOperationResult(result);
    }

private:
    // A copy of the collected items, indexed by the library's item numbers in the order collect
    // produced them.
    QVector<SourceItem> m_items;
    // Held with a reference for this object's lifetime; the calls into it from SetTotal,
    // SetCompleted, GetStream and SetOperationResult go through m_mutex.
    UpdateCallbackImpl *m_impl;
    QMutex m_mutex;
};

// Every item one source path stands for, named as the reference archiver
// names them: a relative path below the current folder keeps its folders
// ("a/b" stores a/b/...), any other path only its last name ("/x/a/b" and
// "../a/b" store b/...); "." or a root adds its contents without a prefix.
// A folder brings everything below it.
void collect(const QString &source, UpdateCallbackImpl *impl, QVector<SourceItem> &items)
{
    // The path is cleaned, so for example "a/./b/" becomes "a/b".
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(source));
    const QFileInfo info(clean);
    // For "a/b", the path is relative and does not climb, so name is "a/b". For "../a/b", the path
    // starts with "../", so name is info.fileName(), which is "b". For ".", the file name is ".",
    // which makes contentsOnly true.
    const bool keepsFolders = QDir::isRelativePath(clean) && clean != QLatin1String(".")
        && clean != QLatin1String("..") && !clean.startsWith(QLatin1String("../"));
    const QString name = keepsFolders ? clean : info.fileName();
    // A root such as "/" has an empty file name. There, as for "." and "..", no entry is made for
    // the source itself and its children get no prefix.
    const bool contentsOnly = name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..");
    // Walked from its absolute path: relative names come out right whatever
    // the source's own form.
    const QString root = QDir::cleanPath(info.absoluteFilePath());
    // The source comes first, ahead of everything below it.
    if (!contentsOnly)
        items.append(describe(root, name, info));
    // A source that is not a folder adds only its own entry.
    if (!info.isDir())
        return;
    const QString prefix = contentsOnly ? QString() : name + QLatin1Char('/');
    const QDir base(root);
    // Hidden and system entries are included; "." and ".." are not.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QVector<SourceItem> below;
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo entry = it.fileInfo();
        below.append(describe(path, prefix + base.relativeFilePath(path), entry));
        // The count given is all entries gathered so far, including those from earlier sources.
        impl->ScanProgress(quint64(items.size() + below.size()), 0, path);
    }
    // Sorted by archive name, so the stored order does not depend on the order in which the file
    // system lists the entries.
    std::sort(below.begin(), below.end(),
              [](const SourceItem &a, const SourceItem &b) { return a.archivePath < b.archivePath; });
    items += below;
}

} // namespace

// ---- UpdateCallbackImpl ------------------------------------------------------------

UpdateCallbackImpl::UpdateCallbackImpl() = default;
UpdateCallbackImpl::~UpdateCallbackImpl() = default;

// Every handler of this base answers Ok and does nothing. A default callback therefore accepts
// every item, skips unreadable and missing sources, and never breaks off.
HRESULT UpdateCallbackImpl::SetTotal(quint64) { return Result::Ok; }
HRESULT UpdateCallbackImpl::SetCompleted(const quint64 *) { return Result::Ok; }
HRESULT UpdateCallbackImpl::SetRatioInfo(const quint64 *, const quint64 *) { return Result::Ok; }
HRESULT UpdateCallbackImpl::CheckBreak() { return Result::Ok; }
HRESULT UpdateCallbackImpl::Finilize() { return Result::Ok; }
HRESULT UpdateCallbackImpl::SetNumFiles(quint64) { return Result::Ok; }
HRESULT UpdateCallbackImpl::GetStream(const QString &, bool) { return Result::Ok; }
HRESULT UpdateCallbackImpl::OpenFileError(const QString &, quint32) { return Result::Ok; }
HRESULT UpdateCallbackImpl::SetOperationResult(qint32) { return Result::Ok; }

// Reports that no password is defined and hands back an empty one.
HRESULT UpdateCallbackImpl::CryptoGetTextPassword2(qint32 *passwordIsDefined, QString *password)
{
    if (passwordIsDefined)
        *passwordIsDefined = 0;
    if (password)
        *password = QString();
    return Result::Ok;
}

HRESULT UpdateCallbackImpl::CryptoGetTextPassword(QString *)
{
    return qint32(0x80004001u); // E_NOTIMPL
}

HRESULT UpdateCallbackImpl::OpenResult(const QString &, HRESULT) { return Result::Ok; }
HRESULT UpdateCallbackImpl::StartScanning() { return Result::Ok; }
HRESULT UpdateCallbackImpl::ScanProgress(quint64, quint64, const QString &) { return Result::Ok; }
HRESULT UpdateCallbackImpl::CanNotFindError(const QString &, quint32) { return Result::Ok; }
HRESULT UpdateCallbackImpl::FinishScanning() { return Result::Ok; }
HRESULT UpdateCallbackImpl::StartArchive(const QString &, bool) { return Result::Ok; }
HRESULT UpdateCallbackImpl::FinishArchive() { return Result::Ok; }

// Only IUnknown is answered, with an added reference that the caller must release. Any other
// interface gets a null pointer and kNoInterface.
HRESULT UpdateCallbackImpl::QueryInterface(const void *iid, void **out)
{
    if (!out)
        return kInvalidArg;
    if (std::memcmp(iid, &IID_IUnknown, sizeof(GUID)) == 0) {
        *out = this;
        AddRef();
        return Result::Ok;
    }
    *out = nullptr;
    return kNoInterface;
}

quint32 UpdateCallbackImpl::AddRef()
{
    return ++m_refs;
}

// Deletes the object when the count reaches zero. Every AddRef must therefore be matched by
// exactly one Release, and the object must not be used after the last one.
quint32 UpdateCallbackImpl::Release()
{
    const quint32 n = --m_refs;
    if (n == 0)
        delete this;
    return n;
}

// ---- UpdateCallback -------------------------------------------------------------------

UpdateCallback::UpdateCallback() : m_impl(new UpdateCallbackImpl)
{
    // The facade owns one reference; the update glue takes another while the library runs.
    m_impl->AddRef();
}

UpdateCallback::~UpdateCallback()
{
    // Drops the facade's reference; the implementation is deleted only when no other holder
    // remains.
    m_impl->Release();
}

UpdateCallbackImpl *UpdateCallback::implementation() const
{
    return m_impl;
}

void UpdateCallback::setSources(const QStringList &sources)
{
    // Hands the source list to the implementation. createArchive calls it once the items have been
    // collected and checked.
    implementation()->setSourcePaths(sources);
}

// ---- createArchive ----------------------------------------------------------------------

void createArchive(QFileDevice *archive, const QStringList &sourcePaths, UpdateCallback *callback)
{
    // Clears this thread's last error text, so resultMessage later reports only this run's cause.
    clearLastErrorText();
    std::unique_ptr<UpdateCallback> own;
    // Without a callback, a default one is made and destroyed on return; its handlers accept
    // everything.
    if (!callback) {
        own.reset(new UpdateCallback);
        callback = own.get();
    }
    UpdateCallbackImpl *impl = callback->implementation();
    impl->setArchiveDevice(archive);
    try {
        Library *lib = Library::instance();
        if (!lib)
            throw SevenZipException(tr("Lib7z", "Could not load codecs"));
        // The index of the 7z format in the loaded library; a negative index means the format is
        // not available.
        const int format = lib->formatIndex(QStringLiteral("7z"));
        if (format < 0)
            throw SevenZipException(tr("Lib7z", "Could not retrieve default format"));

        // Held open (and so reserved) until the archive has been copied out.
        QTemporaryFile temp;
        if (!temp.open())
            throw SevenZipException(tr("QInstaller", "Could not create temporary file"));
        // The native form of the temporary name, used in StartArchive and in failure messages.
        const QString tempName = QDir::toNativeSeparators(temp.fileName());

        impl->StartScanning();
        QVector<SourceItem> items;
        for (const QString &source : sourcePaths) {
            // A link whose target is missing fails exists(), which follows links, so it is checked
            // separately and still gets collected.
            if (!QFileInfo::exists(source) && !QFileInfo(source).isSymLink()) {
                qWarning().noquote() << "Could not find" << source;
                // Ok from the callback skips the missing source. Any other answer stops the whole
                // creation before anything is packed.
                const HRESULT hr = impl->CanNotFindError(source, kNotFound);
                if (hr != Result::Ok)
                    throw SevenZipException(tr("Lib7z", "Could not find %1").arg(source));
                continue;
            }
            collect(source, impl, items);
        }
        impl->FinishScanning();
        // Two sources of the same name would overwrite each other on extraction.
        QSet<QString> seen;
        // For example, the sources "/p/a" and "/q/a" both store "a", so the second one fails here
        // before the library is called.
        for (const SourceItem &item : qAsConst(items)) {
            if (seen.contains(item.archivePath))
                throw SevenZipException(tr("Lib7z", "Duplicate name in archive: %1").arg(item.archivePath));
            seen.insert(item.archivePath);
        }
        callback->setSources(sourcePaths);
        impl->SetNumFiles(quint64(items.size()));

        // A fresh writer for the format index found above; a null writer is reported the same way
        // as a missing format.
        Ref<IOutArchive> writer = lib->createOutArchive(format);
        if (!writer)
            throw SevenZipException(tr("Lib7z", "Could not retrieve default format"));
        HRESULT hr = kOk;
        if (Ref<ISetProperties> setter = writer.query<ISetProperties>(IID_ISetProperties)) {
            // Creation and last-access times besides modification times.
            const wchar_t tc[] = { L't', L'c', 0 };
            const wchar_t ta[] = { L't', L'a', 0 };
            const wchar_t *names[] = { tc, ta };
            PROPVARIANT values[2];
            std::memset(values, 0, sizeof values);
            // Both values are zeroed and so empty. A failure here skips UpdateItems and ends in
            // the exception below.
            hr = setter->SetProperties(names, values, 2);
        }
        // Writes into the open temporary file. outRef keeps a reference so the stream lives until
        // the end of this block, while out is used directly.
        auto *out = new FileOutStream(&temp);
        Ref<FileOutStream> outRef(out);
        if (hr == kOk) {
            impl->StartArchive(tempName, false);
            Ref<UpdateCallbackGlue> glue(new UpdateCallbackGlue(items, impl));
            // The library pulls every item's properties and data through the glue, which forwards
            // progress and per-item events to impl.
            hr = writer->UpdateItems(out, quint32(items.size()), glue.get());
            impl->FinishArchive();
        }
        // A write error recorded by the stream turns a success from the library into a failure.
        if (hr == kOk && !out->failureText().isEmpty())
            hr = kFail;
        if (hr != kOk || temp.size() == 0) {
            // The reason is the stream's own failure text when it has one, and otherwise
            // resultMessage, which prefers this thread's last error text. An Ok result with an
            // empty file reads "nothing was written".
            const QString why = hr != kOk ? (out->failureText().isEmpty() ? resultMessage(hr) : out->failureText())
                                          : tr("Lib7z", "nothing was written");
            throw SevenZipException(tr("Lib7z", "Could not create archive %1. %2").arg(tempName, why));
        }
        // Reached only when the archive has been written in full.
        impl->Finilize();

        // Flushed and rewound so the copy starts at byte 0 and sees everything written.
        if (!temp.flush() || !temp.seek(0))
            throw QInstaller::Error(temp.errorString());
        // Copies temp.size() bytes from the temporary file into the caller's device.
        QInstaller::blockingCopy(&temp, archive, temp.size());
        temp.close();
        // A leftover temporary file is only logged, since the archive itself is complete by now.
        if (!temp.remove()) {
            qWarning("%s: Could not remove temporary file %s: %s", kCreateArchiveSignature,
                     tempName.toLocal8Bit().constData(), temp.errorString().toLocal8Bit().constData());
        }
    } catch (const SevenZipException &) {
        // Already of the right type, so it is passed on unchanged. On any throw, the
        // QTemporaryFile removes its file when it goes out of scope.
        throw;
    } catch (const char *text) {
        qDebug() << text;
        // A bare C string thrown from inside is logged and becomes the exception's message.
        throw SevenZipException(text);
    } catch (const QInstaller::Error &e) {
        // The I/O helpers' message is kept as the text.
        throw SevenZipException(e.message());
    } catch (...) {
        // Anything else loses its detail, and the message names this function instead.
        throw SevenZipException(
            tr("Lib7z", "Unknown exception caught (%1)").arg(QString::fromLatin1(kCreateArchiveSignature)));
    }
}

} // namespace Lib7z
