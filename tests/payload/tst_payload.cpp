// The payload release (copy rules, the run's release with its log), the
// extraction's percentage text and the start of the setup program.
#include "flowfixture.h"
#include "logcapture.h"
#include "payload/launch.h"
#include "payload/release.h"
#include "window/newmainwindow.h"

#include "lib7z/lib7z.h"
#include "platform/platform.h"

#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

class TestPayload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void copyOut_data();
    void copyOut();
    void releaseFiles();
    void releaseFilesReplacesAnEarlierRun();
    void setupFolder_data();
    void setupFolder();
    void extractionPercent_data();
    void extractionPercent();
    void extractionShowsWholePoints();
    void startSetupWithoutProgram();
    void startSetupEndsTheOldOne();

private:
    std::unique_ptr<FlowScratch> scratch;
    std::unique_ptr<NewMainWindow> window;
};

void TestPayload::initTestCase()
{
    // Whatever the umask: with none, anything created open to others shows.
    ::umask(0);
    scratch = std::make_unique<FlowScratch>();
    window = std::make_unique<NewMainWindow>();
    // The release alone: no check run behind it.
    QVERIFY(disconnect(window.get(), &NewMainWindow::copyFileOver, window.get(), &NewMainWindow::onCopyFileOver));
}

void TestPayload::init()
{
    scratch->reset();
}

void TestPayload::cleanupTestCase()
{
    window.reset();
    scratch.reset();
}

void TestPayload::copyOut_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("before"); // what lies at the target: "", "file", "link", "dangling link"
    QTest::addColumn<bool>("copied");

    QTest::newRow("uncompressed resource") << ":/InstallPatch.exe" << "" << true;
    QTest::newRow("compressed resource") << ":/CN.qm" << "" << true;
    QTest::newRow("plain file") << "plain" << "" << true;
    QTest::newRow("target exists") << ":/InstallPatch.exe" << "file" << false;
    QTest::newRow("link to a file at the target") << ":/InstallPatch.exe" << "link" << false;
    QTest::newRow("dangling link at the target") << ":/InstallPatch.exe" << "dangling link" << false;
    QTest::newRow("missing source") << ":/no-such-file" << "" << false;
}

void TestPayload::copyOut()
{
    QFETCH(QString, source);
    QFETCH(QString, before);
    QFETCH(bool, copied);

    if (source == QLatin1String("plain")) {
        source = scratch->path("plain.bin");
        scratch->writeFile(source, QByteArray(5 * 1024 * 1024 + 17, 'p')); // more than one block
    }
    const QString target = scratch->drive() + "target.exe";
    const QString elsewhere = scratch->temp() + "/elsewhere.txt";
    if (before == QLatin1String("file"))
        scratch->writeFile(target, "kept");
    if (before == QLatin1String("link")) {
        scratch->writeFile(elsewhere, "kept");
        QVERIFY(QFile::link(elsewhere, target));
    }
    if (before == QLatin1String("dangling link"))
        QVERIFY(QFile::link(elsewhere, target));

    QCOMPARE(::copyOut(source, target), copied);

    if (copied) {
        QFile in(source);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(scratch->readFile(target), in.readAll());
        // A resource is read-only, so is its copy; a copy is never open to
        // others, whatever its source allows.
        QCOMPARE(platform::isReadOnly(target.toStdString()), source.startsWith(':'));
        QVERIFY(!openToOthers(target));
    } else if (before.isEmpty()) {
        QVERIFY(!QFileInfo::exists(target));
    } else {
        // Whatever was there stays, and nothing is written through a link.
        QCOMPARE(QFileInfo(target).isSymLink(), before != QLatin1String("file"));
        QCOMPARE(scratch->readFile(before == QLatin1String("file") ? target : elsewhere),
                 before == QLatin1String("dangling link") ? QByteArray() : QByteArray("kept"));
        QCOMPARE(QFileInfo::exists(elsewhere), before == QLatin1String("link"));
    }
}

void TestPayload::releaseFiles()
{
    QSignalSpy over(window.get(), &NewMainWindow::copyFileOver);
    QSignalSpy boxes(window.get(), &NewMainWindow::accepData);
    LogCapture log;
    window->releaseFiles();

    QCOMPARE(over.size(), 1);
    QCOMPARE(boxes.size(), 0);
    const QString d = scratch->drive();
    QCOMPARE(scratch->readFile(d + "tavu.7z"), scratch->readFile(":/tavu.7z"));
    QCOMPARE(scratch->readFile(d + "InstallPatch.exe"), scratch->readFile(":/InstallPatch.exe"));
    QVERIFY(platform::isReadOnly((d + "tavu.7z").toStdString()));

    // A first run: the cleanup finds nothing, the first attempt releases both.
    const QStringList lines = log.messages();
    QCOMPARE(lines.mid(0, 8).filter(QStringLiteral("结果: false")).size(), 7);
    QCOMPARE(lines.mid(8, 2), (QStringList { QStringLiteral("目标文件： \"%1InstallPatch.exe\"").arg(d),
                                             QStringLiteral("目标文件： \"%1/tavu.7z\"").arg(d) }));
    QCOMPARE(lines.last(), QStringLiteral("\"%1InstallPatch.exe\" : true -- \"%1/tavu.7z\" : true").arg(d));
    QCOMPARE(lines.filter(QStringLiteral(" : true -- ")).size(), 1);
}

void TestPayload::releaseFilesReplacesAnEarlierRun()
{
    const QString d = scratch->drive();
    window->releaseFiles();
    scratch->writeFile(d + "Setup/Setup.exe", "extracted by the last run");
    scratch->writeFile(d + "donet.exe", "left by the last run");
    QVERIFY(platform::setReadOnly((d + "donet.exe").toStdString(), true));

    QSignalSpy over(window.get(), &NewMainWindow::copyFileOver);
    LogCapture log;
    window->releaseFiles();
    QCOMPARE(over.size(), 1);
    QVERIFY(!QFileInfo::exists(d + "Setup"));
    QVERIFY(!QFileInfo::exists(d + "donet.exe"));
    QCOMPARE(scratch->readFile(d + "tavu.7z"), scratch->readFile(":/tavu.7z"));
    // The read-only copies of the last run went first.
    QVERIFY(log.contains(QStringLiteral("删除文件: \"%1tavu.7z\" 结果: true").arg(d)));
    QVERIFY(log.contains(QStringLiteral("删除文件: \"%1donet.exe\" 结果: true").arg(d)));
}

void TestPayload::setupFolder_data()
{
    QTest::addColumn<QString>("planted"); // what stands at the setup folder's path
    QTest::addColumn<bool>("made");

    QTest::newRow("nothing") << "" << true;
    QTest::newRow("a folder open to everyone, with a file") << "folder" << true;
    QTest::newRow("a link to a folder") << "link" << true;
    QTest::newRow("a dangling link") << "dangling link" << true;
    QTest::newRow("a file") << "file" << true;
    QTest::newRow("a tree deeper than any path") << "deep" << true;
    QTest::newRow("a folder that cannot be removed") << "immutable" << false;
}

void TestPayload::setupFolder()
{
    QFETCH(QString, planted);
    QFETCH(bool, made);
    const QString setup = scratch->drive() + "Setup";
    const QString outside = scratch->path("outside");
    QVERIFY(QDir().mkpath(outside + "/kept"));
    if (planted == QLatin1String("folder")) {
        scratch->writeFile(setup + "/Setup.exe", "planted");
        QVERIFY(QFile::setPermissions(setup, QFile::Permissions(0x7777)));
    } else if (planted == QLatin1String("link")) {
        QVERIFY(QFile::link(outside, setup));
    } else if (planted == QLatin1String("dangling link")) {
        QVERIFY(QFile::link(outside + "/missing", setup));
    } else if (planted == QLatin1String("file")) {
        scratch->writeFile(setup, "planted");
    } else if (planted == QLatin1String("deep")) {
        QVERIFY(plantDeepTree(setup));
    } else if (planted == QLatin1String("immutable")) {
        scratch->writeFile(setup + "/in-use.dat", "held");
        if (!setImmutable(setup + "/in-use.dat", true))
            QSKIP("no immutable files here (needs root and a file system that has them)");
    }

    QCOMPARE(createSetupFolder(setup), made);

    // Nothing where a link pointed changed.
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { "kept" });
    if (made) {
        // A new folder of ours: empty, not open to others, and neither is
        // what is created inside.
        QCOMPARE(platform::pathKind(setup.toStdString()), platform::PathKind::Folder);
        QCOMPARE(QDir(setup).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!openToOthers(setup));
        scratch->writeFile(setup + "/Setup.exe", "extracted");
        QVERIFY(!openToOthers(setup + "/Setup.exe"));
    } else {
        QVERIFY(setImmutable(setup + "/in-use.dat", false));
        QCOMPARE(QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), setup }), 0);
    }
}

void TestPayload::extractionPercent_data()
{
    QTest::addColumn<qint64>("completed");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");

    QTest::newRow("1 of 3") << qint64(1) << qint64(3) << "33.3%";
    QTest::newRow("2 of 3") << qint64(2) << qint64(3) << "66.7%";
    QTest::newRow("3 of 3") << qint64(3) << qint64(3) << "100.0%";
    QTest::newRow("start") << qint64(0) << qint64(1000) << "0.0%";
    QTest::newRow("setup package")
        << qint64(46321234) << qint64(108481823) << "42.7%";
    QTest::newRow("total unknown") << qint64(0) << qint64(0) << "0.0%";
    QTest::newRow("total unknown, bytes done") << qint64(5) << qint64(0) << "0.0%";
}

void TestPayload::extractionPercent()
{
    QFETCH(qint64, completed);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    QCOMPARE(::extractionPercent(completed, total), text);
}

void TestPayload::extractionShowsWholePoints()
{
    // The rule as row 3 applies it: a new percentage once it is this many
    // tenths of a point past the one shown, the end always. The shown text
    // is rounded to a tenth, so two shown values may lie a tenth closer.
    const int step = 10;
    const int least = qMax(1, step - 1);

    // A package 7-Zip reports on many times, most of them well under a step
    // apart: a row that took every report would fail below.
    const QString tree = scratch->path("many-files");
    const QByteArray block = QByteArray("Orlen client data block 0123456789abcdef\n").repeated(100);
    for (int i = 0; i < 400; ++i)
        scratch->writeFile(QStringLiteral("%1/Setup/data/part%2.bin").arg(tree).arg(i), block);
    // Stored: 7-Zip then reports after every file (a solid LZMA stream of
    // them only every few hundred KiB of packed bytes).
    const QString archive = scratch->path("many.7z");
    QProcess pack;
    pack.setWorkingDirectory(tree);
    pack.start(QStringLiteral("7z"), { "a", "-mx0", archive, "Setup" });
    QVERIFY2(pack.waitForFinished(60000) && pack.exitCode() == 0, pack.readAll().constData());
    QList<double> reported;
    {
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        Lib7z::ExtractItemJob job;
        job.setAutoDelete(false);
        job.setArchive(&file);
        job.setTargetDirectory(scratch->path("raw"));
        connect(&job, &Lib7z::Job::progress, this,
                [&](qint64 completed, qint64 total) { reported << double(completed) * 100 / double(total); },
                Qt::DirectConnection);
        job.run();
        QVERIFY2(!job.hasError(), qPrintable(job.errorString()));
    }
    int close = 0;
    for (int i = 1; i < reported.size(); ++i)
        close += (reported.at(i) - reported.at(i - 1)) * 10 < step / 2.0;
    QVERIFY2(close >= 20, qPrintable(QStringLiteral("%1 reports, %2 close").arg(reported.size()).arg(close)));

    // The window's extraction of it, alone (no finishing worker after it).
    QVERIFY(disconnect(window.get(), &NewMainWindow::un7zOver, window.get(), &NewMainWindow::onUn7zOver));
    auto reconnect = qScopeGuard(
        [&] { connect(window.get(), &NewMainWindow::un7zOver, window.get(), &NewMainWindow::onUn7zOver); });
    QSignalSpy rows(window.get(), &NewMainWindow::updateUI);
    QSignalSpy over(window.get(), &NewMainWindow::un7zOver);
    window->extractPayload(scratch->drive(), archive);
    QVERIFY(over.wait(60000));

    const QString prefix = QString::fromUtf8("正在解压：");
    QStringList texts;
    QList<int> shown; // tenths
    for (const QList<QVariant> &row : rows) {
        QCOMPARE(row.at(0).toInt(), -1);
        QCOMPARE(row.at(2).toInt(), 3);
        const QString detail = row.at(3).toString();
        QVERIFY2(detail.startsWith(prefix) && detail.endsWith('%'), qPrintable(detail));
        texts << detail.mid(prefix.size());
        shown << qRound(texts.last().chopped(1).toDouble() * 10);
    }
    const QByteArray list = texts.join(' ').toUtf8();
    QVERIFY2(shown.size() >= 10, list.constData());
    // The end is shown however close it is (each report of it).
    const int end = texts.indexOf(QStringLiteral("100.0%"));
    QVERIFY2(end > 0, list.constData());
    for (int i = end; i < texts.size(); ++i)
        QCOMPARE(texts.at(i), QStringLiteral("100.0%"));
    for (int i = 1; i < end; ++i)
        QVERIFY2(shown.at(i) - shown.at(i - 1) >= least, list.constData());
}

void TestPayload::startSetupWithoutProgram()
{
    const QString exe = scratch->drive() + "/Setup/Setup.exe";
    LogCapture log;
    window->onStartSetup(exe);
    QCOMPARE(log.messages(), QStringList { QStringLiteral("启动文件: \"%1\"").arg(exe) });
    // A start returns once the program runs: no wait needed.
    QVERIFY(processesNamed("Setup.exe", scratch->path(QString())).isEmpty());
}

void TestPayload::startSetupEndsTheOldOne()
{
    // An earlier setup program still runs from the setup folder (its file
    // since replaced by the new package's), and another vendor's from
    // elsewhere.
    QProcess *old = scratch->startProgram(scratch->drive() + "Setup", "Setup.exe");
    QProcess *foreign = scratch->startProgram(scratch->path("elsewhere"), "Setup.exe");
    QVERIFY(old && foreign);
    const QString exe = scratch->drive() + "/Setup/Setup.exe";
    QVERIFY(QFile::remove(exe));
    QVERIFY(QFile::copy(QStringLiteral(ORLEN_SETUP_STANDIN), exe));
    qputenv(standin::setupTimeVar, "60000");

    window->onStartSetup(exe);
    QVERIFY(old->waitForFinished(10000));
    QCOMPARE(old->exitStatus(), QProcess::CrashExit); // ended, not finished
    QVERIFY(!foreign->waitForFinished(300));
    QVERIFY(window->setupRunning());
    // The new one runs from its own folder (the doubled separator is one).
    QTRY_COMPARE_WITH_TIMEOUT(scratch->readFile(scratch->state() + "/setup.txt"),
                              (scratch->drive() + "Setup\n").toUtf8(), 10000);
    QVERIFY(platform::findProgram(exe.toStdString(), true));
    QTRY_VERIFY(!window->setupRunning());
    qunsetenv(standin::setupTimeVar);
}

QTEST_MAIN(TestPayload)
#include "tst_payload.moc"
