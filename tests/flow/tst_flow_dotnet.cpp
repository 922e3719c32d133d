// .NET Framework detection: the two version rules, the detector's XML, the
// code-page conversion and the order of the routes with one installation.
#include "flow/checkrules.h"
#include "flowfixture.h"
#include "logcapture.h"
#include "window/newmainwindow.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTextCodec>
#include <QtTest>

#include <algorithm>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// One scratch machine and one window serve every test function; init() empties the scratch folders
// and clears the per-row environment, so each function starts from an empty working folder.
class TestDotNet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void fileVersion_data();
    void fileVersion();
    void registryVersion_data();
    void registryVersion();
    void xmlVersion_data();
    void xmlVersion();

    void convertGbkInPlace();
    void convertLeavesUtf8Alone();
    void convertMissingFile();
    void convertNeverReadsThroughALink();
    void checkDotNetReadsOnlyItsOwnOutput_data();
    void checkDotNetReadsOnlyItsOwnOutput();

    void detectorWritesIntoAFileOfOurOwn();
    void checkDotNet_data();
    void checkDotNet();
    void installDotNetShowsProgress();
    void plantedInstallerIsNeverRun();
    void toolInTemporaryFolderIsNeverRun();

private:
    std::unique_ptr<FlowScratch> scratch;
    std::unique_ptr<NewMainWindow> window;
};

void TestDotNet::initTestCase()
{
    // The scratch comes first so the window is built after SystemDrive, TMPDIR and the state
    // variables point into the temporary directory; the window then lives for the whole test case.
    scratch = std::make_unique<FlowScratch>();
    window = std::make_unique<NewMainWindow>();
}

void TestDotNet::init()
{
    // reset() also stops any program a previous function started, before it empties the drive,
    // temp and state folders.
    scratch->reset();
    // checkDotNet rows set these two variables only when their column is non-empty, so clearing
    // them here keeps one row's detector or installer behaviour from leaking into the next.
    qunsetenv(standin::donetOutputVar);
    qunsetenv(standin::netInstallVar);
}

// The expected numbers take the first digit of each of up to three dot-separated fields and fill
// to four digits. For example, 4.0.30319 gives 4, 0, 3 and then 4030, and 10.0 gives 1, 0 and then
// 1000, so a two-digit major is cut to its first digit. Anything not starting with a digit gives
// 0.
void TestDotNet::fileVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("number");

    QTest::newRow("4.5.2") << "4.5.2" << 4520;
    QTest::newRow("4.5") << "4.5" << 4500;
    QTest::newRow("4.0.30319") << "4.0.30319" << 4030;
    QTest::newRow("3.5") << "3.5" << 3500;
    QTest::newRow("2.0.50727") << "2.0.50727" << 2050;
    QTest::newRow("4.7.2") << "4.7.2" << 4720;
    QTest::newRow("two-digit major 10.0") << "10.0" << 1000;
    QTest::newRow("major only") << "4" << 4000;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("not a number") << "v4.5" << 0;
}

void TestDotNet::fileVersion()
{
    QFETCH(QString, version);
    QFETCH(int, number);
    QCOMPARE(dotNetFileVersion(version), number);
}

// The version is the third whitespace-separated field of a registry line, with the same
// first-digit rule but no filling: 4.5 gives 45, not 4500. A line with fewer than three fields
// yields no value at all, while a third field that is not a number still counts, as 0.
void TestDotNet::registryVersion_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("counted");
    QTest::addColumn<int>("number");

    QTest::newRow("4.5.2") << QByteArray("    Version    REG_SZ    4.5.2\r\n") << true << 452;
    QTest::newRow("4.7.2, no line end") << QByteArray("    Version    REG_SZ    4.7.2") << true << 472;
    QTest::newRow("4.0.30319") << QByteArray("Version REG_SZ 4.0.30319\r\n") << true << 403;
    QTest::newRow("4.8.04084") << QByteArray("    Version    REG_SZ    4.8.04084\r\n") << true << 480;
    QTest::newRow("short field") << QByteArray("Version REG_SZ 4.5\r\n") << true << 45;
    QTest::newRow("not a number") << QByteArray("Version REG_SZ v4.5.2\r\n") << true << 0;
    QTest::newRow("two fields") << QByteArray("    Version    REG_SZ\r\n") << false << 0;
    QTest::newRow("empty line") << QByteArray("\r\n") << false << 0;
}

void TestDotNet::registryVersion()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, counted);
    QFETCH(int, number);
    const std::optional<int> version = dotNetRegistryVersion(line);
    QCOMPARE(version.has_value(), counted);
    if (counted)
        QCOMPARE(*version, number);
}

// Only elements named exactly framework or clrversion count, at any depth, and only through their
// version attribute. The largest value wins. Parsing stops at the first XML error but keeps what
// it found before it.
void TestDotNet::xmlVersion_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("number");

    QTest::newRow("framework 4.5.2") << QByteArray("<r><framework version=\"4.5.2\"/></r>") << 4520;
    QTest::newRow("clrversion counts")
        << QByteArray("<r><clrversion version=\"4.0.30319\"/></r>") << 4030;
    QTest::newRow("the larger of two")
        << QByteArray("<r><framework version=\"4.0\"/><framework version=\"4.7.2\"/></r>") << 4720;
    QTest::newRow("Framework does not count")
        << QByteArray("<r><Framework version=\"4.8\"/><framework version=\"4.0\"/></r>") << 4000;
    QTest::newRow("other elements and attributes ignored")
        << QByteArray("<r><runtime version=\"4.8\"/><framework release=\"4.8\" version=\"3.5\"/></r>")
        << 3500;
    QTest::newRow("any depth")
        << QByteArray("<a><b><c><framework version=\"4.6.1\"/></c></b></a>") << 4610;
    QTest::newRow("no version attribute") << QByteArray("<r><framework/></r>") << 0;
    QTest::newRow("reading stops at an error")
        << QByteArray("<r><framework version=\"4.0\"/></x><framework version=\"4.8\"/></r>") << 4000;
    QTest::newRow("not XML") << QByteArray("4.8") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
}

void TestDotNet::xmlVersion()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, number);
    // The buffer reads the row's bytes directly, so the parser can be tested on any QIODevice
    // without a file.
    QBuffer buffer(&xml);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(dotNetXmlVersion(buffer), number);
}

// The GBK bytes of the Chinese attribute are not valid UTF-8, so the first read gives 0. After the
// conversion the same file is plain UTF-8 and yields 4520, and the conversion logs nothing when it
// succeeds.
void TestDotNet::convertGbkInPlace()
{
    const QString text = QStringLiteral("<?xml version=\"1.0\"?>\n<r user=\"测试用户\">\n"
                                        "<framework version=\"4.5.2\"/></r>\n");
    // GBK support depends on the Qt build; without it the test fails here rather than writing an
    // empty file.
    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    QVERIFY(gbk);
    const QString path = scratch->drive() + "checktest.xml";
    scratch->writeFile(path, gbk->fromUnicode(text));
    QCOMPARE(window->readDotNetXml(path), 0); // undecodable before the conversion

    LogCapture log;
    window->convertToUtf8(path);
    QCOMPARE(scratch->readFile(path), text.toUtf8());
    QCOMPARE(window->readDotNetXml(path), 4520);
    QVERIFY(log.messages().isEmpty());
}

// Text that already decodes as UTF-8 is left byte for byte, BOM and CRLF line ends included.
void TestDotNet::convertLeavesUtf8Alone()
{
    const QByteArray bytes = QStringLiteral("\xFEFF<r user=\"测试用户\">\r\n<framework version=\"4.8\"/></r>")
                                 .toUtf8();
    const QString path = scratch->drive() + "checktest.xml";
    scratch->writeFile(path, bytes);
    window->convertToUtf8(path);
    QCOMPARE(scratch->readFile(path), bytes);
}

// A missing file logs one line and is not created by the conversion.
void TestDotNet::convertMissingFile()
{
    const QString path = scratch->drive() + "checktest.xml";
    LogCapture log;
    window->convertToUtf8(path);
    QCOMPARE(log.messages(), QStringList { "转换文件格式:无法打开文件" });
    QVERIFY(!QFile::exists(path));
}

void TestDotNet::convertNeverReadsThroughALink()
{
    // A link planted at the detector's output after it ran: nothing is read
    // through it (the text of a file others may not read would otherwise be
    // written back as a new file anyone may read), nothing written.
    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    QVERIFY(gbk);
    const QByteArray original = gbk->fromUnicode(QStringLiteral("<r user=\"测试用户\"><framework version=\"4.5.2\"/></r>"));
    const QString victim = scratch->temp() + "/victim.xml";
    scratch->writeFile(victim, original);
    const QString path = scratch->drive() + "checktest.xml";
    // The symbolic link sits where the detector's output would be, pointing at a GBK file outside
    // the working folder.
    QVERIFY(QFile::link(victim, path));

    LogCapture log;
    window->convertToUtf8(path);
    // A link is refused with the same message as a missing file, and the target's bytes stay as
    // they were.
    QCOMPARE(log.messages(), QStringList { "转换文件格式:无法打开文件" });
    QCOMPARE(scratch->readFile(victim), original);
    // The victim is still GBK, so no version can be read through the link either.
    QCOMPARE(window->readDotNetXml(path), 0);
}

// Three ways of putting the secret at the output's path: a symbolic link, a hard link to the
// victim, or a copy of it.
void TestDotNet::checkDotNetReadsOnlyItsOwnOutput_data()
{
    QTest::addColumn<QString>("swap");
    QTest::newRow("a link") << "link";
    QTest::newRow("a second name") << "hardlink";
    QTest::newRow("another regular file") << "file";
}

void TestDotNet::checkDotNetReadsOnlyItsOwnOutput()
{
    // Once the detector has written its output, something else is put in its
    // place before it is read: a file others may not read, holding a version
    // that would pass. The run reads only the file it made for the detector.
    QFETCH(QString, swap);
    const QString d = scratch->drive();
    const QString path = d + "checktest.xml";
    const QByteArray secret = "<r secret=\"s3cr3t\"><framework version=\"4.8\"/></r>";
    const QString victim = scratch->path("secret/victim.xml");
    scratch->writeFile(victim, secret);
    // Owner-only permissions make the victim a file other users may not read.
    QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner));
    // Only 4.0 is reported, so the file route gives 4030 and the registry route 403. Both are too
    // low, and with installation off the run must end not found.
    scratch->setFrameworks("4.0 4.0.30319");
    // Releasing InstallPatch.exe lets the registry route run, so the signals show both routes.
    QVERIFY(window->releaseFile(d + "InstallPatch.exe", ":/InstallPatch.exe"));
    QFile::remove(scratch->state() + "/calls.log");

    // Right before the reading (on the worker, as the run logs it).
    LogCapture log;
    bool swapped = false;
    // The hook runs once, on the line logged right before the reading. It moves the detector's
    // output aside to .old and puts the swap at the original name. swapped stays false if any step
    // fails, which the QVERIFY below catches.
    log.onMessage([&](const QString &message) {
        if (swapped || message != QStringLiteral("文件读取Net"))
            return;
        const QByteArray native = QFile::encodeName(path);
        const QByteArray target = QFile::encodeName(victim);
        swapped = ::rename(native.constData(), (native + ".old").constData()) == 0;
        if (swap == "link")
            swapped = swapped && ::symlink(target.constData(), native.constData()) == 0;
        else if (swap == "hardlink")
            swapped = swapped && ::link(target.constData(), native.constData()) == 0;
        else
            swapped = swapped && QFile::copy(victim, path);
    });
    QSignalSpy reported(window.get(), &NewMainWindow::getNetVersion);
    bool found = true;
    // found starts true, so a run that never assigns it also fails the check below.
    std::thread worker([&] { found = window->checkDotNet(false); });
    worker.join();
    // The hook is dropped before the locals it captures by reference go away.
    log.onMessage(nullptr);
    QVERIFY(swapped);

    QVERIFY(!found);
    QList<int> numbers;
    for (const QList<QVariant> &signal : qAsConst(reported))
        numbers << signal.first().toInt();
    // The file route reports 0, so the 4.8 in the secret, which would be 4800, was never read.
    // Then 403 comes from the registry route.
    QCOMPARE(numbers, (QList<int> { 0, 403 }));
    QCOMPARE(scratch->readFile(victim), secret);
    // Its text went into no file of the working folder but where it was put.
    QDirIterator it(d, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (file != path && !QFileInfo(file).isSymLink())
            QVERIFY2(!scratch->readFile(file).contains("s3cr3t"), qPrintable(file));
    }
}

void TestDotNet::detectorWritesIntoAFileOfOurOwn()
{
    // A folder planted at the output's path is removed; the detector writes
    // into a file made before it ran, which no other user may change.
    const QString path = scratch->drive() + "checktest.xml";
    // writeFile makes checktest.xml a folder holding a planted 4.8 file.
    scratch->writeFile(path + "/inner/planted.xml", "<r><framework version=\"4.8\"/></r>");
    scratch->setFrameworks("4.5.2 4.5.51209");
    QSignalSpy reported(window.get(), &NewMainWindow::getNetVersion);
    // One signal of 4520 shows the detector's own output was read; reading the planted file would
    // have given 4800.
    QVERIFY(window->checkDotNet(false));
    QCOMPARE(reported.size(), 1);
    QCOMPARE(reported.first().first().toInt(), 4520);
    QVERIFY(QFileInfo(path).isFile());
    // openToOthers also counts a path it cannot lstat, so a missing file would fail here as well.
    QVERIFY(!openToOthers(path));
}

// The frameworks lines are what setFrameworks hands to the detector, the registry tool and the
// installation, one installed version per line.
void TestDotNet::checkDotNet_data()
{
    QTest::addColumn<QByteArray>("frameworks"); // what the stand-ins report
    QTest::addColumn<QByteArray>("detector");   // how the detector writes
    QTest::addColumn<QByteArray>("installer");  // how the installation ends
    QTest::addColumn<bool>("installIfMissing");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QList<int>>("versions");   // getNetVersion, in order
    QTest::addColumn<QStringList>("calls");     // the programs run, in order

    // %1 is filled with the working folder when the calls are compared.
    const QString donet = QStringLiteral("donet.exe %1checktest.xml");
    const QString getnet = QStringLiteral("InstallPatch.exe getnet");
    const QString install = QStringLiteral("net4.5.2.exe /q /norestart");

    QTest::newRow("detector finds 4.5.2")
        << QByteArray("4.5.2 4.5.51209") << QByteArray() << QByteArray() << true << true
        << QList<int> { 4520 } << QStringList { donet };
    QTest::newRow("detector writes GBK")
        << QByteArray("4.5.2 4.5.51209") << QByteArray("gbk") << QByteArray() << true << true
        << QList<int> { 4520 } << QStringList { donet };
    QTest::newRow("detector writes nothing, registry has 4.7")
        << QByteArray("4.7 4.7.03062\n4.0 4.0.30319") << QByteArray("none") << QByteArray() << true
        << true << QList<int> { 0, 470 } << QStringList { donet, getnet };
    // 4030 from the file and 403 from the registry are both too low, so the installation runs. The
    // detection after it reports 4520 from the file route, and the registry is not asked again.
    QTest::newRow("only 4.0, installed once")
        << QByteArray("4.0 4.0.30319") << QByteArray() << QByteArray() << true << true
        << QList<int> { 4030, 403, 4520 } << QStringList { donet, getnet, install, donet };
    // A failed installation leaves 4.0, so both routes run a second time and still fall short.
    QTest::newRow("only 4.0, installation fails")
        << QByteArray("4.0 4.0.30319") << QByteArray() << QByteArray("fail") << true << false
        << QList<int> { 4030, 403, 4030, 403 }
        << QStringList { donet, getnet, install, donet, getnet };
    QTest::newRow("only 4.0, no installation wanted")
        << QByteArray("4.0 4.0.30319") << QByteArray() << QByteArray() << false << false
        << QList<int> { 4030, 403 } << QStringList { donet, getnet };
    // With nothing installed the registry tool finds no line and sends no number, so only the file
    // route's 0 shows before the installation.
    QTest::newRow("nothing installed")
        << QByteArray("") << QByteArray() << QByteArray() << true << true
        << QList<int> { 0, 4520 } << QStringList { donet, getnet, install, donet };
}

void TestDotNet::checkDotNet()
{
    QFETCH(QByteArray, frameworks);
    QFETCH(QByteArray, detector);
    QFETCH(QByteArray, installer);
    QFETCH(bool, installIfMissing);
    QFETCH(bool, found);
    QFETCH(QList<int>, versions);
    QFETCH(QStringList, calls);

    const QString d = scratch->drive();
    scratch->setFrameworks(frameworks);
    if (!detector.isEmpty())
        qputenv(standin::donetOutputVar, detector);
    if (!installer.isEmpty())
        qputenv(standin::netInstallVar, installer);
    QVERIFY(window->releaseFile(d + "InstallPatch.exe", ":/InstallPatch.exe"));
    // An earlier run's output must not count.
    scratch->writeFile(d + "checktest.xml", "<r><framework version=\"4.8\"/></r>");
    // Removing the call log leaves only this run's programs in it.
    QFile::remove(scratch->state() + "/calls.log");

    QSignalSpy reported(window.get(), &NewMainWindow::getNetVersion);
    LogCapture log;
    QCOMPARE(window->checkDotNet(installIfMissing), found);

    QList<int> numbers;
    for (const QList<QVariant> &signal : qAsConst(reported))
        numbers << signal.first().toInt();
    QCOMPARE(numbers, versions);
    QStringList expectedCalls;
    // Only the detector's line has %1; the others come back unchanged.
    for (const QString &call : calls)
        expectedCalls << call.arg(d);
    QCOMPARE(scratch->calls(), expectedCalls);

    // Each file reading logs its number, each registry reading its outcome.
    const QStringList lines = log.messages();
    // calls.first() is the detector's line in every row, so its count is the number of file
    // readings. For example, it is 2 in the rows with an installation.
    QCOMPARE(lines.count("文件读取Net"), calls.count(calls.first()));
    QVERIFY(lines.contains(QStringLiteral("net版本: \"%1\"").arg(versions.first())));
    const int registryReadings = calls.count(QStringLiteral("InstallPatch.exe getnet"));
    // Registry numbers have three digits and file numbers four, so the range 452 to 999 picks out
    // a passing registry reading. In "detector writes nothing", 470 passes.
    const bool registryFound =
        std::any_of(versions.begin(), versions.end(), [](int v) { return v >= 452 && v < 1000; });
    QCOMPARE(lines.count("系统读取Net"), registryReadings);
    QCOMPARE(lines.count("net检测结果： true"), registryFound ? 1 : 0);
    // In "only 4.0, installation fails" there are two registry readings, none passing, so there
    // are 0 true lines and 2 false lines.
    QCOMPARE(lines.count("net检测结果： false"), registryReadings - (registryFound ? 1 : 0));
}

// installDotNet shows two updateUI steps: one while installing and one for the detection after it,
// carrying the number found.
void TestDotNet::installDotNetShowsProgress()
{
    // With nothing reported before, the detection after the installation reads 4520.
    scratch->setFrameworks("");
    QSignalSpy shown(window.get(), &NewMainWindow::updateUI);
    QVERIFY(window->installDotNet());
    QCOMPARE(shown.first(), (QList<QVariant> { -1, NewMainWindow::tr("正在检测！"), 3,
                                               NewMainWindow::tr("正在安装.net框架") }));
    // Then only the detection after the installation shows, with its number.
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.last(), (QList<QVariant> { -1, NewMainWindow::tr("正在检测！"), 3,
                                              NewMainWindow::tr("当前.net版本：") + "4520" }));
    // The installer stays in the working folder until the next cleanup.
    QVERIFY(QFile::exists(scratch->drive() + "net4.5.2.exe"));
}

void TestDotNet::plantedInstallerIsNeverRun()
{
    // Something at the installer's path that the release cannot replace (on
    // Windows a file the installer may not delete; here an immutable one):
    // it is not run in place of the installer, which goes around it into a
    // folder of our own.
    const QString mark = scratch->path("planted-installer-ran");
    const QString planted = scratch->drive() + "net4.5.2.exe";
    // If run, the planted script touches a mark file, so the mark's absence proves it never ran.
    scratch->writeFile(planted, "#!/bin/sh\ntouch " + mark.toUtf8() + "\n");
    QVERIFY(QFile::setPermissions(planted, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Setting the immutable flag needs root; without it the test is skipped rather than failed.
    if (QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("+i"), planted }) != 0)
        QSKIP("cannot make a file immutable here (chattr +i needs root)");
    // The destructor clears the flag however the function ends, so the next reset can remove the
    // file.
    struct Mutable {
        QString path;
        ~Mutable() { QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("-i"), path }); }
    } again { planted };
    scratch->setFrameworks("4.0 4.0.30319");

    QVERIFY(window->installDotNet());
    QVERIFY(!QFile::exists(mark));
    QVERIFY(scratch->calls().contains("net4.5.2.exe /q /norestart"));
    // releasedPath gives where the file actually went; here that is a new tavu- folder in the
    // working folder.
    const QString installer = window->releasedPath(planted);
    QVERIFY2(installer.startsWith(scratch->drive() + "tavu-"), qPrintable(installer));
    QVERIFY(!openToOthers(installer));
}

void TestDotNet::toolInTemporaryFolderIsNeverRun()
{
    // This program runs elevated; a patch tool anyone could put into the
    // temporary folder must not be what answers "getnet".
    const QString mark = scratch->path("planted-tool-ran");
    // TMPDIR points at the scratch temp folder, so this is where a temporary-folder lookup would
    // find it.
    const QString planted = scratch->temp() + "/InstallPatch.exe";
    // If it were asked, the planted tool would answer 4.8.04084, that is 480, a passing version.
    scratch->writeFile(planted, "#!/bin/sh\ntouch " + mark.toUtf8()
                                    + "\necho '    Version    REG_SZ    4.8.04084'\n");
    QVERIFY(QFile::setPermissions(planted, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    scratch->setFrameworks("4.0 4.0.30319");
    qputenv(standin::netInstallVar, "fail");

    // Without our own tool the registry route finds nothing.
    QVERIFY(!window->queryDotNetByHelper(false));
    QVERIFY(!QFile::exists(mark));

    // With the released tool it asks that one.
    QVERIFY(window->releaseFile(scratch->drive() + "InstallPatch.exe", ":/InstallPatch.exe"));
    // The released tool reports 403, which is too low, so the query still fails.
    QVERIFY(!window->queryDotNetByHelper(false));
    QVERIFY(!QFile::exists(mark));
    // Exactly one call shows the first query ran no program at all.
    QCOMPARE(scratch->calls(), QStringList { "InstallPatch.exe getnet" });
}

QTEST_MAIN(TestDotNet)
#include "tst_flow_dotnet.moc"
