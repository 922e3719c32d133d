// The supported-system check (release, processor width, systeminfo) and the
// hardware queries of the systeminfo class.
#include "flow/checkrules.h"
#include "flow/systeminfo.h"
#include "orlen_config.h"
#include "flowfixture.h"
#include "logcapture.h"
#include "window/newmainwindow.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QtTest>

using platform::WindowsRelease;
// Registering the enum as a metatype lets it be a QTest column type and be read back with QFETCH.
Q_DECLARE_METATYPE(WindowsRelease)

class TestSystemChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void systemDescription_data();
    void systemDescription();
    void reportsX64_data();
    void reportsX64();
    void checkSystem_data();
    void checkSystem();

    void runWmic_data();
    void runWmic();
    void wmicGetsItsInputClosed();
    void wmicStandIn();

private:
    // Made once in initTestCase and shared by every test, so each row depends on init() to clear
    // what the previous row left behind.
    std::unique_ptr<FlowScratch> scratch;
    // One window serves all rows, so its sysOs field carries over between checkSystem rows unless
    // a row overwrites it.
    std::unique_ptr<NewMainWindow> window;
};

void TestSystemChecks::initTestCase()
{
    scratch = std::make_unique<FlowScratch>();
    window = std::make_unique<NewMainWindow>();
}

void TestSystemChecks::init()
{
    scratch->reset();
    for (const char *var : { platform::standin::windowsVar, platform::standin::archVar,
                             platform::standin::toolsVar, standin::systemTypeVar })
        qunsetenv(var);
}

void TestSystemChecks::systemDescription_data()
{
    QTest::addColumn<WindowsRelease>("release");
    QTest::addColumn<int>("architecture");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("known");

    // Per these rows, architecture codes 9, 6, 10 and 7 give the 64-bit text, while 0, 12 and -1
    // give the 32-bit text; a release of Other gives the "其它" prefix and is the only unknown
    // release.
    QTest::newRow("7, AMD64") << WindowsRelease::Windows7 << 9 << "win7 64位" << true;
    QTest::newRow("8, IA64") << WindowsRelease::Windows8 << 6 << "win8 64位" << true;
    QTest::newRow("8.1, IA32 on Win64") << WindowsRelease::Windows8_1 << 10 << "win8.1 64位" << true;
    QTest::newRow("10, Alpha64") << WindowsRelease::Windows10 << 7 << "win10 64位" << true;
    QTest::newRow("10, x86") << WindowsRelease::Windows10 << 0 << "win10 32位" << true;
    QTest::newRow("10, ARM64") << WindowsRelease::Windows10 << 12 << "win10 32位" << true;
    QTest::newRow("7, no native call") << WindowsRelease::Windows7 << -1 << "win7 32位" << true;
    QTest::newRow("other, AMD64") << WindowsRelease::Other << 9 << "其它 64位" << false;
    QTest::newRow("other, x86") << WindowsRelease::Other << 0 << "其它 32位" << false;
}

void TestSystemChecks::systemDescription()
{
    QFETCH(WindowsRelease, release);
    QFETCH(int, architecture);
    QFETCH(QString, description);
    QFETCH(bool, known);

    QCOMPARE(::systemDescription(release, processorWidth(architecture)), description);
    QCOMPARE(isKnownRelease(release), known);
    // Every release text, Other included, must end with a space.
    QVERIFY(releaseText(release).endsWith(QLatin1Char(' ')));
}

void TestSystemChecks::reportsX64_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("x64");

    // The match is on "x64-based PC" anywhere in the output, case-sensitive: "X64-Based PC" fails,
    // and a final line without a line ending still counts.
    QTest::newRow("x64 line") << QByteArray("Host Name: PC\r\nSystem Type:    x64-based PC\r\n") << true;
    QTest::newRow("last line without end") << QByteArray("Host Name: PC\r\nx64-based PC") << true;
    QTest::newRow("x86 system") << QByteArray("System Type:    X86-based PC\r\n") << false;
    QTest::newRow("other letter case") << QByteArray("System Type:    X64-Based PC\r\n") << false;
    // The explicit length 28 keeps the bytes after the embedded zero, which the plain char*
    // constructor would cut off; reportsX64 must not see text past that zero.
    QTest::newRow("after a zero byte") << QByteArray("System Type:\0 x64-based PC\r\n", 28) << false;
    QTest::newRow("no output") << QByteArray() << false;
}

void TestSystemChecks::reportsX64()
{
    QFETCH(QByteArray, output);
    QFETCH(bool, x64);
    // A QBuffer over the row's bytes gives reportsX64 a QIODevice to read, like a process's
    // output; empty output must give false.
    QBuffer buffer(&output);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(::reportsX64(buffer), x64);
}

void TestSystemChecks::checkSystem_data()
{
    QTest::addColumn<QByteArray>("windows");
    QTest::addColumn<QByteArray>("arch");
    QTest::addColumn<QByteArray>("systemType"); // empty: after the processor
    QTest::addColumn<bool>("systeminfoMissing");
    QTest::addColumn<QString>("sysOs");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<bool>("systeminfoRuns");

    // The rows fix when systeminfo runs: a known release on a 64-bit processor is settled without
    // it, while a 32-bit processor, an unknown release or a missing native call all run it.
    QTest::newRow("7, 64-bit") << QByteArray("7") << QByteArray("x64") << QByteArray() << false
                               << "win7 64位" << true << false;
    QTest::newRow("7 SP1, 64-bit") << QByteArray("7sp1") << QByteArray("x64") << QByteArray()
                                   << false << "win7 64位" << true << false;
    QTest::newRow("8, 64-bit") << QByteArray("8") << QByteArray("x64") << QByteArray() << false
                               << "win8 64位" << true << false;
    QTest::newRow("8.1, 64-bit") << QByteArray("8.1") << QByteArray("x64") << QByteArray()
                                 << false << "win8.1 64位" << true << false;
    QTest::newRow("10, 64-bit (default)") << QByteArray() << QByteArray("x64") << QByteArray()
                                          << false << "win10 64位" << true << false;
    QTest::newRow("7, 32-bit") << QByteArray("7") << QByteArray("x86") << QByteArray() << false
                               << "win7 32位" << false << true;
    QTest::newRow("unknown release, 64-bit") << QByteArray("2003") << QByteArray("x64")
                                             << QByteArray() << false << "其它 64位" << true << true;
    QTest::newRow("unknown release, 32-bit") << QByteArray("2003") << QByteArray("x86")
                                             << QByteArray() << false << "其它 32位" << false
                                             << true;
    // With arch "none" the description falls back to 32位 whatever systeminfo says, yet
    // systeminfo's System Type still decides whether the system is supported.
    QTest::newRow("no native call, x64-based") << QByteArray("10") << QByteArray("none")
                                               << QByteArray("x64-based PC") << false
                                               << "win10 32位" << true << true;
    QTest::newRow("no native call, x86-based") << QByteArray("10") << QByteArray("none")
                                               << QByteArray("X86-based PC") << false
                                               << "win10 32位" << false << true;
    QTest::newRow("systeminfo cannot start") << QByteArray("10") << QByteArray("x86")
                                             << QByteArray() << true << "win10 32位" << false
                                             << false;
}

void TestSystemChecks::checkSystem()
{
    QFETCH(QByteArray, windows);
    QFETCH(QByteArray, arch);
    QFETCH(QByteArray, systemType);
    QFETCH(bool, systeminfoMissing);
    QFETCH(QString, sysOs);
    QFETCH(bool, supported);
    QFETCH(bool, systeminfoRuns);

    if (!windows.isEmpty())
        qputenv(platform::standin::windowsVar, windows);
    qputenv(platform::standin::archVar, arch);
    if (!systemType.isEmpty())
        qputenv(standin::systemTypeVar, systemType);
    // Pointing the tools variable at a folder that was never created means systeminfo cannot
    // start, so no call is recorded and the system counts as unsupported.
    if (systeminfoMissing)
        qputenv(platform::standin::toolsVar, scratch->path("no-tools").toUtf8());

    // A stale value shows whether checkSystem always rewrites sysOs rather than leaving it as it
    // was.
    window->sysOs = QStringLiteral("from an earlier run");
    LogCapture log;
    QCOMPARE(window->checkSystem(), supported);
    QCOMPARE(window->sysOs, sysOs);

    // Every run logs the description line; an unsupported result adds a second line, and nothing
    // else may be logged.
    QStringList expected { QStringLiteral("线程检测架构: \"%1\"").arg(sysOs) };
    if (!supported)
        expected << QStringLiteral("线程检测架构:没能找到关键词:");
    QCOMPARE(log.messages(), expected);
    QCOMPARE(scratch->calls().contains(QStringLiteral("systeminfo")), systeminfoRuns);
}

void TestSystemChecks::runWmic_data()
{
    QTest::addColumn<int>("query");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("result");

    // The query number indexes the values array built in runWmic, in getter order: board, disk,
    // cpu, mac.
    const int board = 0, disk = 1, cpu = 2, mac = 3;
    // Output lines end in "\r\r\n"; a header with no value lines must give an empty string.
    QTest::newRow("header only") << board << QByteArray("SerialNumber  \r\r\n\r\r\n") << "";
    QTest::newRow("nothing at all") << board << QByteArray() << "";
    QTest::newRow("one value") << board << QByteArray("SerialNumber  \r\r\nPF2ZK8X1  \r\r\n\r\r\n")
                               << "PF2ZK8X1";
    // Several value lines are joined with single spaces, and the trailing padding of each line is
    // dropped.
    QTest::newRow("two disks") << disk
                               << QByteArray("SerialNumber          \r\r\nS4EWNX0R123  \r\r\n"
                                             "WD-WCC4N1234567  \r\r\n\r\r\n")
                               << "S4EWNX0R123 WD-WCC4N1234567";
    QTest::newRow("processor") << cpu << QByteArray("ProcessorId       \r\r\nBFEBFBFF000906EA  \r\r\n")
                               << "BFEBFBFF000906EA";
    QTest::newRow("two adapters") << mac
                                  << QByteArray("MACAddress         \r\r\n00:1A:2B:3C:4D:5E  \r\r\n"
                                                "00:1A:2B:3C:4D:5F  \r\r\n\r\r\n")
                                  << "00:1A:2B:3C:4D:5E 00:1A:2B:3C:4D:5F";
    // The length 24 keeps the bytes after the zero, and the expected result stops at the zero
    // byte: "BFEB", not "BFEBFFFF".
    QTest::newRow("stops at a zero byte") << cpu << QByteArray("ProcessorId\r\nBFEB\0FFFF\r\n", 24)
                                          << "BFEB";
}

void TestSystemChecks::runWmic()
{
    QFETCH(int, query);
    QFETCH(QByteArray, answer);
    QFETCH(QString, result);

    // A wmic that prints a fixed answer, found where the real one would be.
    const QString tools = scratch->path("fake-tools");
    // The script prints the answer file that sits beside it, so each row's bytes reach the getter
    // unchanged.
    scratch->writeFile(tools + "/answer", answer);
    scratch->writeFile(tools + "/wmic", "#!/bin/sh\ncat \"$(dirname \"$0\")/answer\"\n");
    QVERIFY(QFile::setPermissions(tools + "/wmic",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The tools variable makes systeminfo look for wmic in this folder.
    qputenv(platform::standin::toolsVar, tools.toUtf8());

    systeminfo info;
    // All four getters run on every row; only the one picked by query is compared.
    const QString values[] = { info.getBaseboardSerial(), info.getDiskSerial(), info.getCpuId(),
                               info.getMacAddress() };
    QCOMPARE(values[query], result);
}

void TestSystemChecks::wmicGetsItsInputClosed()
{
    // wmic reads its standard input to the end before it answers when that is
    // a pipe; left open, the query would run into its time limit and yield
    // nothing.
    const QString tools = scratch->path("fake-tools");
    // The script reads stdin until end-of-file before printing, so the answer arrives only if
    // systeminfo closes wmic's input.
    scratch->writeFile(tools + "/wmic", "#!/bin/sh\ncat >/dev/null\n"
                                        "printf 'ProcessorId\\r\\r\\nBFEBFBFF000906EA\\r\\r\\n'\n");
    QVERIFY(QFile::setPermissions(tools + "/wmic",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv(platform::standin::toolsVar, tools.toUtf8());

    systeminfo info;
    QCOMPARE(info.getCpuId(), QStringLiteral("BFEBFBFF000906EA"));
}

void TestSystemChecks::wmicStandIn()
{
    // The stand-in answers the four queries from this machine, wmic's way.
    systeminfo info;
    const QString board = info.getBaseboardSerial();
    const QString disks = info.getDiskSerial();
    const QString cpu = info.getCpuId();
    const QString macs = info.getMacAddress();

    // The exact command lines, in the same order as the getter calls above.
    QCOMPARE(scratch->calls(), (QStringList { "wmic baseboard get serialnumber",
                                              "wmic diskdrive get SerialNumber",
                                              "wmic cpu get processorid",
                                              "wmic nic where netconnectionid!=NULL get MacAddress" }));
    // The header word must be stripped from both serial results.
    for (const QString &value : { board, disks })
        QVERIFY2(!value.contains(QLatin1String("serialnumber"), Qt::CaseInsensitive), qPrintable(value));
    // Each address must be six uppercase hex pairs joined by colons; an empty result passes,
    // because splitting it gives no parts.
    for (const QString &address : macs.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        QVERIFY2(QRegularExpression("^([0-9A-F]{2}:){5}[0-9A-F]{2}$").match(address).hasMatch(),
                 qPrintable(address));
    // The processor id format is checked only on x86 hosts.
    if (QSysInfo::currentCpuArchitecture().startsWith(QLatin1String("x86"))
        || QSysInfo::currentCpuArchitecture() == QLatin1String("i386"))
        QVERIFY2(QRegularExpression("^[0-9A-F]{16}$").match(cpu).hasMatch(), qPrintable(cpu));

    QProcess wmic;
    wmic.start(QString::fromUtf8(ORLEN_TOOLS_DIR "/wmic"), { "bios", "get", "serialnumber" });
    wmic.closeWriteChannel(); // it reads its input to the end first
    QVERIFY(wmic.waitForFinished(5000));
    QVERIFY(wmic.exitCode() != 0);
    QVERIFY(wmic.readAllStandardOutput().isEmpty());
}

QTEST_MAIN(TestSystemChecks)
#include "tst_flow_systemchecks.moc"
