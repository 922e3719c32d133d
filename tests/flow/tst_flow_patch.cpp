// The patch tool: its line filter, the "core" question and the installation
// of the update package.
#include "flowfixture.h"
#include "logcapture.h"
#include "orlen_config.h"
#include "platform/platform.h"
#include "window/newmainwindow.h"

#include <QtTest>

class TestPatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void runPatchHelper_data();
    void runPatchHelper();
    void runPatchHelperWithProgram();
    void isPatchInstalled_data();
    void isPatchInstalled();
    void installPatch();
    void installPatchHandsOverOnlyItsOwnPackage();
    void installPatchGoesAroundWhatStays();

private:
    std::unique_ptr<FlowScratch> scratch;
    std::unique_ptr<NewMainWindow> window;
};

namespace {
const QString line48 = QStringLiteral("    Version    REG_SZ    4.8.04084\r\n");
const QString line452 = QStringLiteral("    Version    REG_SZ    4.5.51209\r\n");
const QString line40 = QStringLiteral("    Version    REG_SZ    4.0.30319\r\n");
} // namespace

Q_DECLARE_METATYPE(NewMainWindow::LineFilter)

void TestPatch::initTestCase()
{
    scratch = std::make_unique<FlowScratch>();
    window = std::make_unique<NewMainWindow>();
}

void TestPatch::init()
{
    scratch->reset();
    qunsetenv(standin::patchAnswerVar);
    // The payload release puts the tool there at the start of every run.
    QVERIFY(window->releaseFile(scratch->drive() + "InstallPatch.exe", ":/InstallPatch.exe"));
}

void TestPatch::runPatchHelper_data()
{
    QTest::addColumn<NewMainWindow::LineFilter>("filter");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<int>("read");

    QTest::newRow("no filter") << NewMainWindow::LineFilter(nullptr)
                               << QStringList { line48, line452, line40 } << 3;
    QTest::newRow("0 keeps every line")
        << NewMainWindow::LineFilter([](const QString &) { return 0; })
        << QStringList { line48, line452, line40 } << 3;
    QTest::newRow("1 keeps the line and stops")
        << NewMainWindow::LineFilter([](const QString &l) { return l.contains("4.5.") ? 1 : 0; })
        << QStringList { line48, line452 } << 2;
    QTest::newRow("other values drop the line")
        << NewMainWindow::LineFilter([](const QString &l) { return l.contains("4.8.") ? -1 : 0; })
        << QStringList { line452, line40 } << 3;
    QTest::newRow("dropping everything")
        << NewMainWindow::LineFilter([](const QString &) { return 2; }) << QStringList() << 3;
}

void TestPatch::runPatchHelper()
{
    QFETCH(NewMainWindow::LineFilter, filter);
    QFETCH(QStringList, kept);
    QFETCH(int, read);
    scratch->setFrameworks("4.0 4.0.30319\n4.5.2 4.5.51209\n4.8 4.8.04084\n");

    LogCapture log;
    QCOMPARE(window->runPatchHelper({ "getnet" }, QString(), filter), kept.join('\n'));

    QStringList expected;
    for (const QString &line : QStringList { line48, line452, line40 }.mid(0, read))
        expected << "comm执行结果: \"" + QString(line).replace("\r\n", "\\r\\n") + "\"";
    QCOMPARE(log.messages(), expected);
}

void TestPatch::runPatchHelperWithProgram()
{
    // A given program is run instead of the released tool.
    QFile::remove(scratch->drive() + "InstallPatch.exe");
    QCOMPARE(window->runPatchHelper({ "core" }), QString());
    const QString tool = QString::fromUtf8(ORLEN_TOOLS_DIR "/InstallPatch.exe");
    QCOMPARE(window->runPatchHelper({ "core" }, tool), QStringLiteral("error"));
    QCOMPARE(window->runPatchHelper({ "core" }, scratch->path("none.exe")), QString());
}

void TestPatch::isPatchInstalled_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("installed");

    QTest::newRow("scuess") << QByteArray("scuess") << true;
    QTest::newRow("scuess with a line end") << QByteArray("scuess\\n") << false;
    QTest::newRow("scuess with CR LF") << QByteArray("scuess\\r\\n") << false;
    QTest::newRow("error") << QByteArray("error") << false;
    QTest::newRow("other letter case") << QByteArray("Scuess") << false;
    QTest::newRow("no tool") << QByteArray() << false;
}

void TestPatch::isPatchInstalled()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, installed);
    if (answer.isEmpty())
        QVERIFY(QFile::remove(scratch->drive() + "InstallPatch.exe"));
    else
        qputenv(standin::patchAnswerVar, answer);

    LogCapture log;
    QCOMPARE(window->isPatchInstalled(), installed);
    QString shown = QString::fromUtf8(answer);
    QCOMPARE(log.messages().last(), "检测补丁包结果： \"" + shown + "\"");
}

void TestPatch::installPatch()
{
    const QString d = scratch->drive();
    // Leftovers of an interrupted installation, read-only as released; the
    // stale tool would leave a mark if it ran.
    const QString mark = scratch->path("stale-tool-ran");
    scratch->writeFile(d + "KB2533623.cab", "stale package");
    QFile::remove(d + "InstallPatch.exe");
    scratch->writeFile(d + "InstallPatch.exe", "#!/bin/sh\ntouch " + mark.toUtf8() + "\n");
    for (const QString &file : { d + "KB2533623.cab", d + "InstallPatch.exe" }) {
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ExeOwner));
        QVERIFY(platform::isReadOnly(file.toStdString()));
    }
    QVERIFY(!window->isPatchInstalled());
    QVERIFY(QFile::remove(mark)); // the stale tool does run when asked directly

    QVERIFY(window->installPatch());

    QVERIFY(!QFile::exists(mark));
    QVERIFY(!QFile::exists(d + "KB2533623.cab"));
    QVERIFY(!QFile::exists(d + "InstallPatch.exe"));
    QVERIFY(scratch->calls().contains("InstallPatch.exe install " + d + "/KB2533623.cab"));
    QCOMPARE(scratch->readFile(scratch->state() + "/patch.txt"), (d + "/KB2533623.cab").toUtf8());

    // After the restart the question is asked again, and now answered yes.
    QVERIFY(window->releaseFile(d + "InstallPatch.exe", ":/InstallPatch.exe"));
    QVERIFY(window->isPatchInstalled());
}

void TestPatch::installPatchHandsOverOnlyItsOwnPackage()
{
    // A folder planted at the package's path (users may create folders in
    // the working folder) is removed, never left to block the package: the
    // tool, which runs elevated, is handed the package copied out here.
    const QString d = scratch->drive();
    scratch->writeFile(d + "KB2533623.cab/inner/planted.cab", "planted");
    QFile::remove(scratch->state() + "/calls.log");

    QVERIFY(window->installPatch());

    QCOMPARE(scratch->calls(), QStringList { "InstallPatch.exe install " + d + "/KB2533623.cab" });
    QCOMPARE(scratch->readFile(scratch->state() + "/patch.txt"), (d + "/KB2533623.cab").toUtf8());
    QVERIFY(!QFileInfo::exists(d + "KB2533623.cab"));
    QVERIFY(!QFile::exists(d + "InstallPatch.exe"));
}

void TestPatch::installPatchGoesAroundWhatStays()
{
    // A folder at the package's path that cannot be removed: the package and
    // the tool go into a folder of our own, and the tool is handed that copy.
    const QString d = scratch->drive();
    const PlantedUnremovable planted(d + "KB2533623.cab");
    if (!planted.made())
        QSKIP("no immutable files on this file system");
    QFile::remove(scratch->state() + "/calls.log");

    QVERIFY(window->installPatch());

    const QStringList calls = scratch->calls();
    QCOMPARE(calls.size(), 1);
    const QString package = calls.first().section(' ', 2);
    QVERIFY2(package.startsWith(d + "tavu-") && package.endsWith("/KB2533623.cab"), qPrintable(calls.first()));
    QCOMPARE(scratch->readFile(scratch->state() + "/patch.txt"), package.toUtf8());
    // Neither copy remains.
    QVERIFY(!QFileInfo::exists(package));
    QVERIFY(!QFileInfo::exists(QFileInfo(package).path() + "/InstallPatch.exe"));
    QVERIFY(!QFile::exists(d + "InstallPatch.exe"));
}

QTEST_MAIN(TestPatch)
#include "tst_flow_patch.moc"
