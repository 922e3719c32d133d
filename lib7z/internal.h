// Inside the archive library: the cache of opened archives, item properties,
// the extraction callback, the folder guard and the last error text.
#pragma once

#include "lib7z/lib7z.h"
#include "lib7z/sevenzip/library.h"
#include "lib7z/sevenzip/streams.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QMutex>
#include <QObject>

#include <memory>
#include <utility>
#include <vector>

namespace Lib7z {

// One opened level of an archive (an xz holding a 7z opens as two).
struct ArchiveLevel {
    SevenZip::Ref<SevenZip::IInArchive> archive;
    int format = -1;
    // Path given to an item that has none.
    QString defaultName;
    // The stream an inner level reads from.
    SevenZip::Ref<SevenZip::IInStream> stream;
};

// Opens a stream as archive levels, the format found from the content alone.
class ArchiveLink
{
public:
    ~ArchiveLink() { close(); }
    // fileName only names nameless items; kOk or the last failure.
    SevenZip::HRESULT open(SevenZip::IInStream *stream, const QString &fileName);
    void close();
    QVector<ArchiveLevel> levels;
};

class OpenArchiveInfoCleaner : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void deviceDestroyed(QObject *device);
};

struct OpenArchiveInfo {
    ~OpenArchiveInfo();
    ArchiveLink link;
    QVector<int> formats;
    SevenZip::Ref<QIODeviceInStream> stream;
    OpenArchiveInfoCleaner *cleaner = nullptr;
};

// The cached archive of a device, opened on first use.
OpenArchiveInfo *forDevice(QIODevice *device);
// Number of cache entries (for tests of the cache's life).
int cachedArchiveCount();

// The item's path by the library's rule: the path property, or the level's
// default name for nameless items; backslashes stay as stored.
SevenZip::HRESULT itemPath(const ArchiveLevel &level, quint32 index, QString &path);

void readItemProperty(SevenZip::IInArchive *archive, quint32 index, SevenZip::PROPID id,
                      SevenZip::PropVariant &value);
quint64 itemUInt64(SevenZip::IInArchive *archive, quint32 index, SevenZip::PROPID id, quint64 defaultValue);
bool itemBool(SevenZip::IInArchive *archive, quint32 index, SevenZip::PROPID id);
bool itemFileTime(SevenZip::IInArchive *archive, quint32 index, SevenZip::PROPID id, quint64 &fileTime);
QDateTime itemDateTime(SevenZip::IInArchive *archive, quint32 index, SevenZip::PROPID id,
                       const QDateTime &defaultValue);
QFile::Permissions permissionsFromAttributes(quint32 attributes);

// A path that stays inside the folder it is joined to: relative, no drive
// letter, no ".." or "." component.
bool isSafeItemPath(const QString &path);

// The calling thread's text of its last failure that the library's result
// code alone cannot tell. Per thread: operations running at once on other
// threads neither clear nor overwrite it.
void setLastErrorText(const QString &text);
QString lastErrorText();
void clearLastErrorText();
QString resultMessage(SevenZip::HRESULT result);

// Makes sure a folder exists; removes it again (if empty) unless dismissed.
class DirectoryGuard
{
public:
    explicit DirectoryGuard(const QString &path);
    ~DirectoryGuard();
    QStringList createMissing();
    void dismiss() { m_released = true; }

private:
    QString m_path;
    bool m_created = false;
    bool m_released = false;
};

// The folder an extraction writes below, and everything in it reached by
// name relative to open folders: each folder is created or entered relative to
// the verified one above it, each file created new relative to its folder, so
// a folder swapped for a link after it was checked changes nothing about where
// anything lands. The last item's chain of folders stays open for the next.
class OutputTree
{
public:
    // `directory` is the caller's and taken as it is (a link there followed);
    // when missing it is made, relative to the folder holding it, by the
    // first item that needs it.
    void open(const QString &directory);
    bool isOpen() const { return m_base.isOpen() || m_root.isOpen(); }
    void close();
    QString directory() const { return m_directory; }

    // The folder `parts` (relative, no empty parts) names below the directory,
    // entered or created; what was created is appended to `created` (absolute
    // paths, outermost first) and remembered for removeCreated(). A link on
    // the way is refused, so is a file (SevenZipException).
    const platform::Folder &folder(const QStringList &parts, QStringList &created);
    // The deepest of the current chain, if empty, goes (it was created for an
    // item that then failed).
    void dropLastCreatedFolder(const QStringList &parts);

    // Removes the file at `name` in the folder `parts` names.
    void removeFile(const QStringList &parts, const QString &name);
    // A new file at `name` in the folder of the last folder() call, replacing
    // a file or link standing there; -1 with the reason in `why`.
    int createFile(const QStringList &parts, const QString &name, QString &why);
    // The permissions of a folder, applied at the end (deepest first).
    void setFolderPermissions(const QStringList &parts, QFile::Permissions permissions);

    // After a failure: what this extraction created goes again, newest
    // first (folders only when empty).
    void removeCreated();
    void forgetCreated() { m_created.clear(); }

private:
    const platform::Folder &rootFolder(QStringList &created);
    QString absolute(const QStringList &parts) const;

    QString m_directory;
    platform::Folder m_base;
    std::string m_rootName; // empty: the directory is a root, m_root opened directly
    platform::Folder m_root;
    // The folders below the root of the last call, each with its name.
    std::vector<std::pair<QString, platform::Folder>> m_chain;
    // Relative paths created, with whether a folder; "" is the directory itself.
    std::vector<std::pair<QStringList, bool>> m_created;
};

// Unix mode bits of permissions (owner or user bits alike).
unsigned unixMode(QFile::Permissions permissions);

class ExtractCallbackImpl : public SevenZip::Unknown<SevenZip::IArchiveExtractCallback>
{
public:
    explicit ExtractCallbackImpl(ExtractCallback *owner);
    virtual ~ExtractCallbackImpl();

    SevenZip::HRESULT Z7_CALL SetTotal(uint64_t total) override;
    SevenZip::HRESULT Z7_CALL SetCompleted(const uint64_t *completed) override;
    SevenZip::HRESULT Z7_CALL GetStream(uint32_t index, SevenZip::ISequentialOutStream **out,
                                        int32_t askMode) override;
    SevenZip::HRESULT Z7_CALL PrepareOperation(int32_t askMode) override;
    SevenZip::HRESULT Z7_CALL SetOperationResult(int32_t result) override;

    void setOutputDevice(QFileDevice *device) { m_outputDevice = device; }
    void setOutputDirectory(const QString &directory) { m_outputDirectory = directory; }
    // Opens the output folder for folder mode (SevenZipException on failure).
    void openOutput() { m_tree.open(m_outputDirectory); }
    // The extraction failed: what it created goes.
    void removeCreated();
    void closeOutput();
    void setArchiveLevel(const ArchiveLevel *level) { m_archiveLevel = level; }
    // The owner is going away: nothing is forwarded any more.
    void detach();
    // Applies the permissions of folder items once their contents are written
    // (a read-only folder set early would refuse its own files).
    void finishFolders();
    // The library broke off without a result for the item it was writing (out
    // of memory, say): that file goes, as a damaged item's would.
    void discardUnfinishedFile();
    // The cause of the running operation's failure: the archive library may
    // call from its own threads, so the callbacks keep it here and the
    // operation hands it to its own thread's last error text.
    SevenZip::HRESULT fail(const QString &text);
    QString takeFailure();

private:
    SevenZip::HRESULT getStream(uint32_t index, SevenZip::ISequentialOutStream **out, int32_t askMode);
    SevenZip::HRESULT setOperationResult(int32_t result);
    QString targetPath(const QString &itemPath) const;
    // Closes the file of the current item (its stream released first), and
    // removes it as well.
    void closeCurrentFile();
    void removeCurrentFile();

    ExtractCallback *m_owner;
    quint32 m_currentIndex = 0;
    const ArchiveLevel *m_archiveLevel = nullptr;
    quint64 m_total = 0;
    quint64 m_completed = 0;
    QPointer<QIODevice> m_outputDevice;
    QString m_outputDirectory;
    // What the item being written went to.
    enum class Current { None, Skipped, Device, Folder, File } m_current = Current::None;
    QString m_currentPath;
    // Folder mode: the folders and files written, and the current file's
    // descriptor and stream (kept so its failure text and times reach it).
    // One QFile, made with the callback on the caller's thread and reopened
    // for each item: items are opened on the library's threads, and a Qt
    // object made there ties the thread to Qt (on Windows Qt then watches it
    // from a thread of its own, which can crash the program as it ends).
    OutputTree m_tree;
    QFile m_currentFile;
    SevenZip::Ref<QIODeviceSequentialOutStream> m_currentStream;
    QStringList m_currentParts;
    QVector<QPair<QStringList, QFile::Permissions>> m_folders;
    // The owner is called by one thread at a time.
    QMutex m_ownerMutex;
    QString m_failure;
    QMutex m_failureMutex;
};

// The facade's texts are English, in contexts of their own, without translations.
inline QString tr(const char *context, const char *text)
{
    return QCoreApplication::translate(context, text);
}

// Call from a catch block: lets the facade's exception through and turns a
// thrown C string or anything else into one.
[[noreturn]] void rethrowAsSevenZipException(const char *signature);

// The signature texts of exception reports.
extern const char *const kListArchiveSignature;
extern const char *const kIsSupportedSignature;
extern const char *const kExtractFileSignature;
extern const char *const kCreateArchiveSignature;

} // namespace Lib7z
