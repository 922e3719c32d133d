// Listing and extraction as jobs that report through signals.
#include "lib7z/lib7z.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace Lib7z {

// ---- Job ---------------------------------------------------------------------------

Job::Job(QObject *parent) : QObject(parent)
{
    // finished() crosses threads.
    qRegisterMetaType<Lib7z::Job *>("Lib7z::Job*");
}

Job::~Job() = default;

void Job::start()
{
    // Queues doStart on this object's event loop. start returns at once, and the work runs in the
    // thread the job lives in when that loop reaches it.
    QMetaObject::invokeMethod(this, "doStart", Qt::QueuedConnection);
}

void Job::run()
{
    // As a QRunnable the job runs doStart synchronously in whatever thread calls run, so finished
    // and progress are emitted from that thread.
    doStart();
}

void Job::emitProgress(qint64 completed, qint64 total)
{
    emit progress(completed, total);
}

void Job::emitResult()
{
    // Receivers get the job itself and read error(), errorString() and its results from it.
    emit finished(this);
}

// ---- ListArchiveJob ------------------------------------------------------------------

ListArchiveJob::ListArchiveJob(QObject *parent) : Job(parent) {}

ListArchiveJob::~ListArchiveJob() = default;

void ListArchiveJob::setArchive(QFileDevice *archive)
{
    m_archive = archive;
}

QFileDevice *ListArchiveJob::archive() const
{
    return m_archive.data();
}

QVector<File> ListArchiveJob::index() const
{
    return m_index;
}

void ListArchiveJob::doStart()
{
    try {
        // m_archive is a QPointer, so a device deleted after setArchive shows up here as null.
        if (!m_archive) {
            throw SevenZipException(QCoreApplication::translate(
                "Lib7z::ListArchiveJob", "Could not list archive: QIODevice already destroyed."));
        }
        m_index = listArchive(m_archive.data());
    } catch (const SevenZipException &e) {
        setError(1);
        setErrorString(e.message());
    } catch (...) {
        setError(1);
        setErrorString(QCoreApplication::translate("Lib7z::ListArchiveJob", "Unknown exception caught (%1)")
                           .arg(QCoreApplication::translate("Lib7z::ListArchiveJob", "Failed")));
    }
    // Reached on success and on every failure, so each doStart emits finished exactly once;
    // receivers tell the cases apart with hasError().
    emitResult();
}

// ---- ExtractItemJob ---------------------------------------------------------------------

class ExtractCallbackJobImpl : public ExtractCallback
{
public:
    explicit ExtractCallbackJobImpl(ExtractItemJob *job) : m_job(job) {}

    HRESULT reportProgress(quint64 completed, quint64 total) override
    {
        // Forwards the library's counts as the job's progress signal, cast from unsigned to
        // qint64.
        m_job->emitProgress(qint64(completed), qint64(total));
        // Always Ok, so progress reporting never stops an extraction.
        return Result::Ok;
    }

private:
    ExtractItemJob *m_job;
};

ExtractItemJob::ExtractItemJob(QObject *parent) : Job(parent), m_callback(new ExtractCallbackJobImpl(this)) {}

ExtractItemJob::~ExtractItemJob()
{
    // The callback created in the constructor lives exactly as long as the job.
    delete m_callback;
}

void ExtractItemJob::setArchive(QFileDevice *archive)
{
    m_archive = archive;
}

QFileDevice *ExtractItemJob::archive() const
{
    return m_archive.data();
}

void ExtractItemJob::setItem(const File &item)
{
    m_item = item;
}

File ExtractItemJob::item() const
{
    return m_item;
}

void ExtractItemJob::setTarget(QFileDevice *device)
{
    m_target = device;
}

void ExtractItemJob::setTargetDirectory(const QString &directory)
{
    m_targetDirectory = directory;
    // Clearing the device makes doStart choose a directory extraction even after an earlier
    // setTarget.
    m_target = nullptr;
}

QString ExtractItemJob::targetDirectory() const
{
    return m_targetDirectory;
}

void ExtractItemJob::doStart()
{
    try {
        if (!m_archive) {
            throw SevenZipException(QCoreApplication::translate(
                "Lib7z::ExtractItemJob", "Could not list archive: QIODevice not set or already destroyed."));
        }
        // A target device wins and receives one item. Otherwise an item with a path goes into the
        // target directory, and a default File with an empty path extracts the whole archive
        // there.
        if (m_target)
            extractFileFromArchive(m_archive.data(), m_item, m_target, m_callback);
        else if (!m_item.path.isEmpty())
            extractFileFromArchive(m_archive.data(), m_item, m_targetDirectory, m_callback);
        else
            extractArchive(m_archive.data(), m_targetDirectory, m_callback);
    } catch (const SevenZipException &e) {
        setError(1);
        // The item path is empty in the message for a whole-archive extraction.
        setErrorString(QCoreApplication::translate("Lib7z::ExtractItemJob", "Error while extracting '%1': %2")
                           .arg(m_item.path, e.message()));
    } catch (...) {
        setError(1);
        setErrorString(QCoreApplication::translate("Lib7z::ExtractItemJob", "Unknown exception caught (%1)")
                           .arg(QCoreApplication::translate("Lib7z::ExtractItemJob", "Failed")));
    }
    emitResult();
}

} // namespace Lib7z
