// The jobs: signals, error codes and texts, on the global thread pool and on
// the job's own thread.
#include "lib7zfixture.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

using Lib7z::File;

namespace {

// What a pool-run job reported, read while the job still exists.
struct Outcome {
    // Guards every field, because the handlers below run on the pool thread while the main thread
    // polls finished.
    QMutex mutex;
    bool finished = false;
    // Stays -1 until the finished handler stores the job's code.
    int error = -1;
    QString text;
    int progressCount = 0;
    QPair<qint64, qint64> lastProgress;
    bool onPoolThread = false;
    // Filled only for a ListArchiveJob.
    QVector<File> index;
};

// Both handlers use a direct connection, so they run on the emitting thread inside the job. Every
// read of the job thus happens before run() returns and the pool can delete it; main is captured
// here to tell the threads apart.
void watch(Lib7z::Job *job, Outcome *outcome)
{
    QThread *main = QThread::currentThread();
    QObject::connect(job, &Lib7z::Job::progress, job, [outcome](qint64 completed, qint64 total) {
        QMutexLocker lock(&outcome->mutex);
        ++outcome->progressCount;
        outcome->lastProgress = qMakePair(completed, total);
    }, Qt::DirectConnection);
    QObject::connect(job, &Lib7z::Job::finished, job, [outcome, main](Lib7z::Job *j) {
        QMutexLocker lock(&outcome->mutex);
        outcome->error = j->error();
        outcome->text = j->errorString();
        // True only when finished is emitted from a thread other than the one that called watch.
        outcome->onPoolThread = QThread::currentThread() != main;
        if (auto *list = qobject_cast<Lib7z::ListArchiveJob *>(j))
            outcome->index = list->index();
        outcome->finished = true;
    }, Qt::DirectConnection);
}

// Polled by QTRY_VERIFY_WITH_TIMEOUT, which keeps the event loop running between calls.
bool done(Outcome &o)
{
    QMutexLocker lock(&o.mutex);
    return o.finished;
}

} // namespace

// Job tests share one archive built in initTestCase; targets come from fresh(), so rows and slots
// never write to the same place.
class TestJobs : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString archive;
    int counter = 0;
    // The counter makes each call unique, e.g. "pool1", then "text2".
    QString fresh(const QString &stem) { return dir.filePath(stem + QString::number(++counter)); }

private Q_SLOTS:
    void initTestCase()
    {
        Lib7z::init();
        const QString tree = dir.filePath(QStringLiteral("tree"));
        fixture::makeTree(tree);
        archive = dir.filePath(QStringLiteral("tree.7z"));
        // The external 7zz tool archives from inside the tree, so entry paths are relative, such
        // as "docs/readme.txt".
        QVERIFY(fixture::run7zz({ "a", "-bd", archive, "." }, tree));
    }

    void extractOnThePool()
    {
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        auto *job = new Lib7z::ExtractItemJob;
        job->setArchive(&file);
        const QString target = fresh(QStringLiteral("pool"));
        job->setTargetDirectory(target);
        Outcome outcome;
        watch(job, &outcome);
        // The pool takes the job and, with auto-delete on, deletes it after run(); from here the
        // test reads only outcome.
        QThreadPool::globalInstance()->start(job);
        QTRY_VERIFY_WITH_TIMEOUT(done(outcome), 60000);
        // Waiting for the pool keeps file and outcome, which live in this stack frame, alive until
        // the job is gone.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        QCOMPARE(outcome.error, 0);
        QCOMPARE(outcome.text, QString());
        QVERIFY(outcome.onPoolThread);
        QVERIFY(outcome.progressCount > 0);
        // The last progress report has completed equal to total.
        QCOMPARE(outcome.lastProgress.first, outcome.lastProgress.second);
        QVERIFY(QFileInfo(target + QStringLiteral("/docs/readme.txt")).isFile());
    }

    // Each row names the job, the device given to it and the expected error text. The "%1" in the
    // out-of-bounds row is filled with the last valid index once the listing is known.
    void failuresBecomeCodesAndTexts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("extract without archive")
            << "extract none" << "Error while extracting '': Could not list archive: QIODevice not set or already destroyed.";
        QTest::newRow("extract a non-archive") << "extract text" << "Error while extracting '': Could not open archive";
        QTest::newRow("item out of bounds") << "extract beyond" << "Error while extracting 'docs/readme.txt': Item index 99 out of bounds [0, %1]";
        QTest::newRow("list without archive") << "list none" << "Could not list archive: QIODevice already destroyed.";
        QTest::newRow("list a non-archive") << "list text" << "Could not open archive";
    }
    void failuresBecomeCodesAndTexts()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        const QString textFile = fresh(QStringLiteral("text"));
        fixture::writeFile(textFile, "no archive here");
        QFile file(kind.endsWith(QLatin1String("text")) ? textFile : archive);
        QVERIFY(file.open(QIODevice::ReadOnly));

        Lib7z::Job *job = nullptr;
        if (kind.startsWith(QLatin1String("extract"))) {
            auto *extract = new Lib7z::ExtractItemJob;
            if (!kind.endsWith(QLatin1String("none")))
                extract->setArchive(&file);
            extract->setTargetDirectory(fresh(QStringLiteral("failed")));
            // Moves the item's y to 99, past the last index; with 10 entries the expected text
            // would end "[0, 9]".
            if (kind.endsWith(QLatin1String("beyond"))) {
                const QVector<File> entries = Lib7z::listArchive(&file);
                File item = *std::find_if(entries.begin(), entries.end(),
                                          [](const File &e) { return e.path == QLatin1String("docs/readme.txt"); });
                item.itemLocation = QPoint(0, 99);
                extract->setItem(item);
                text = text.arg(entries.size() - 1);
            }
            job = extract;
        } else {
            auto *list = new Lib7z::ListArchiveJob;
            if (!kind.endsWith(QLatin1String("none"))) {
                list->setArchive(&file);
            } else {
                // The device is deleted right after being set and archive() then returns null, so
                // the job runs with no device.
                auto *gone = new QFile(archive);
                list->setArchive(gone);
                delete gone;
                QVERIFY(!list->archive());
            }
            job = list;
        }
        Outcome outcome;
        watch(job, &outcome);
        QThreadPool::globalInstance()->start(job);
        QTRY_VERIFY_WITH_TIMEOUT(done(outcome), 60000);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        // Every failure row ends with error code 1 and no index.
        QCOMPARE(outcome.error, 1);
        QCOMPARE(outcome.text, text);
        QVERIFY(outcome.index.isEmpty());
    }

    void listOnItsOwnThread()
    {
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        Lib7z::ListArchiveJob job;
        // Auto-delete is off because the job lives on the stack.
        job.setAutoDelete(false);
        job.setArchive(&file);
        QSignalSpy finished(&job, &Lib7z::Job::finished);
        job.start();
        // start() runs the job on its own thread. The spy sees nothing until the event loop
        // delivers finished, which QTRY_COMPARE spins.
        QCOMPARE(finished.count(), 0); // nothing until the event loop runs
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().value<Lib7z::Job *>(), static_cast<Lib7z::Job *>(&job));
        QVERIFY(!job.hasError());
        // The job's index equals a direct listing of the same device.
        QCOMPARE(job.index(), Lib7z::listArchive(&file));
    }

    // The last setter decides between a device and a folder; an item with a
    // path goes below the folder.
    void targets()
    {
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QVector<File> entries = Lib7z::listArchive(&file);
        const File item = *std::find_if(entries.begin(), entries.end(),
                                        [](const File &e) { return e.path == QLatin1String("docs/readme.txt"); });
        const QByteArray expected = fixture::readFile(dir.filePath(QStringLiteral("tree/docs/readme.txt")));

        QFile device(fresh(QStringLiteral("device")));
        QVERIFY(device.open(QIODevice::WriteOnly));
        const QString folder = fresh(QStringLiteral("folder"));
        Lib7z::ExtractItemJob job;
        job.setAutoDelete(false);
        job.setArchive(&file);
        job.setItem(item);
        job.setTarget(&device);
        job.setTargetDirectory(folder);
        // run() works synchronously on this thread. setTargetDirectory came last, so the file
        // lands under the folder at its archive path and the device stays empty.
        job.run();
        QVERIFY2(!job.hasError(), qPrintable(job.errorString()));
        QCOMPARE(fixture::readFile(folder + QStringLiteral("/docs/readme.txt")), expected);
        QCOMPARE(device.size(), qint64(0));

        const QString unused = fresh(QStringLiteral("unused"));
        job.setTargetDirectory(unused);
        // Now setTarget comes last: the bytes go to the device, and the unused folder is never
        // created.
        job.setTarget(&device);
        job.run();
        QVERIFY2(!job.hasError(), qPrintable(job.errorString()));
        // Closing flushes the written bytes before the file is read by name.
        device.close();
        QCOMPARE(fixture::readFile(device.fileName()), expected);
        QVERIFY(!QFileInfo::exists(unused));
    }
};

QTEST_GUILESS_MAIN(TestJobs)
#include "tst_lib7z_jobs.moc"
