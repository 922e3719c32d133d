// The archive library: lists, extracts and creates 7z archives held in Qt file
// devices, on top of the 7-Zip archive code loaded at run time.
//
// Every operation throws Lib7z::SevenZipException on failure; the jobs run
// them away from the GUI thread and report through signals instead.
#pragma once

#include "lib7z/errors.h"
#include "lib7z/fileio.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRunnable>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace Lib7z {

using HRESULT = qint32;

// Result codes a progress callback may answer.
namespace Result {
constexpr HRESULT Ok = 0;
constexpr HRESULT Abort = qint32(0x80004004u);
constexpr HRESULT Fail = qint32(0x80004005u);
}

class ExtractCallbackImpl;
class UpdateCallbackImpl;

// One archive entry.
class File
{
public:
    File() = default;

    QVector<File> subtreeInPreorder() const;
    bool operator==(const File &other) const;
    bool operator!=(const File &other) const { return !(*this == other); }
    bool operator<(const File &other) const;

    QFile::Permissions permissions = {};
    QString path;
    QDateTime modificationTime;
    quint64 unpackedSize = 0;
    quint64 packedSize = 0;
    bool isDirectory = false;
    QVector<File> children;
    // x: archive level inside the opened archive, y: item index in that level.
    QPoint itemLocation;
};

// Loads the archive library; call once before anything else (again is harmless).
void init();

QVector<File> listArchive(QFileDevice *archive);
bool isSupportedArchive(QFileDevice *archive);
bool isSupportedArchive(const QString &archive);
QByteArray formatKeyValuePairs(const QList<QVariant> &list);

// Subclass to follow and steer an extraction. Called from the thread that
// runs the extraction or from the archive library's worker threads, never two
// at a time.
class ExtractCallback
{
public:
    ExtractCallback();
    virtual ~ExtractCallback();

    // Before a file (not a folder) is created; false fails that item.
    virtual bool confirmFile(const QString &path);
    // Every folder created and every item path written.
    virtual void noteCreatedPath(const QString &path);
    // Any result other than Result::Ok stops the extraction with it.
    virtual HRESULT reportProgress(quint64 completed, quint64 total);

    ExtractCallbackImpl *implementation() const { return m_impl; }
    void setOutputDevice(QFileDevice *device);

private:
    Q_DISABLE_COPY(ExtractCallback)
    ExtractCallbackImpl *m_impl;
};

void extractArchive(QFileDevice *archive, const QString &directory, ExtractCallback *callback = nullptr);
void extractFileFromArchive(QFileDevice *archive, const File &item, QFileDevice *target,
                            ExtractCallback *callback = nullptr);
void extractFileFromArchive(QFileDevice *archive, const File &item, const QString &targetDirectory,
                            ExtractCallback *callback = nullptr);

// The callback object of archive creation.
class UpdateCallback
{
public:
    UpdateCallback();
    virtual ~UpdateCallback();
    virtual UpdateCallbackImpl *implementation() const;
    void setSources(const QStringList &sources);

private:
    Q_DISABLE_COPY(UpdateCallback)
    UpdateCallbackImpl *m_impl;
};

// Packs files and folders (with everything below them) into a 7z archive
// written at the current position of an archive device open for writing.
void createArchive(QFileDevice *archive, const QStringList &sourcePaths, UpdateCallback *callback = nullptr);

// ---- Jobs ----------------------------------------------------------------------

class Job : public QObject, public QRunnable
{
    Q_OBJECT

public:
    explicit Job(QObject *parent = nullptr);
    ~Job() override;

    void start();
    void run() override;

    int error() const { return m_error; }
    bool hasError() const { return m_error != 0; }
    QString errorString() const { return m_errorString; }

Q_SIGNALS:
    void finished(Lib7z::Job *job);
    void progress(qint64 completed, qint64 total);

protected:
    void setError(int code) { m_error = code; }
    void setErrorString(const QString &text) { m_errorString = text; }
    void emitProgress(qint64 completed, qint64 total);
    void emitResult();

private Q_SLOTS:
    virtual void doStart() = 0;

private:
    int m_error = 0;
    QString m_errorString;
};

class ListArchiveJob : public Job
{
    Q_OBJECT

public:
    explicit ListArchiveJob(QObject *parent = nullptr);
    ~ListArchiveJob() override;

    void setArchive(QFileDevice *archive);
    QFileDevice *archive() const;
    QVector<File> index() const;

private:
    void doStart() override;

    QPointer<QFileDevice> m_archive;
    QVector<File> m_index;
};

class ExtractCallbackJobImpl;

class ExtractItemJob : public Job
{
    Q_OBJECT

public:
    explicit ExtractItemJob(QObject *parent = nullptr);
    ~ExtractItemJob() override;

    void setArchive(QFileDevice *archive);
    QFileDevice *archive() const;
    void setItem(const File &item);
    File item() const;
    void setTarget(QFileDevice *device);
    void setTargetDirectory(const QString &directory);
    QString targetDirectory() const;

private:
    friend class ExtractCallbackJobImpl;
    void doStart() override;

    File m_item;
    QPointer<QFileDevice> m_archive;
    QString m_targetDirectory;
    QFileDevice *m_target = nullptr;
    ExtractCallbackJobImpl *m_callback;
};

} // namespace Lib7z

