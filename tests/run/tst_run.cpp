// The whole run, driven like a user: a click on the check button, then the
// rows, the boxes, the error reports, the log lines and the disk, on the happy
// path and on every way a run can end early.
#include "runfixture.h"

#include "lib7z/lib7z.h"
#include "logcapture.h"
#include "loopbackonly.h"
#include "orlen_config.h"

#include <QDirIterator>
#include <QtEndian>

#include <sys/stat.h>

namespace {

const QString imageHost = QStringLiteral(ORLEN_IMAGE_HOST);
const QString apiHost = QStringLiteral(ORLEN_API_HOST);
const QString solutionUrl = QStringLiteral("https://" ORLEN_SOLUTION_HOST "/question/" ORLEN_SOLUTION_QUESTION ".html");

// One step report as the sequence tables write it.
QString stepLine(int result, int stepnum, const QString &txt, const QString &steptxt)
{
    return QStringLiteral("%1 %2 %3 %4").arg(result).arg(stepnum).arg(txt, steptxt);
}

// Generous: two cores are shared by several builds at once.
constexpr int runTimeout = 60000;

} // namespace

namespace {

// Run as another user in the working folder ($1): creating there works, but
// each released file stays as it is whatever that user tries. The exit code
// names the first thing that went through.
const QString replaceReleasedFiles = QStringLiteral(R"(cd "$1" || exit 10
touch created-by-another-user || exit 11
for f in InstallPatch.exe tavu.7z donet.exe; do
    mv -f "$f" "$f.away" 2>/dev/null && exit 1
    rm -f "$f" 2>/dev/null; [ -e "$f" ] || exit 2
    ln -sf /dev/null "$f" 2>/dev/null; [ -L "$f" ] && exit 3
    (echo replaced >"$f") 2>/dev/null && exit 4
done
exit 0
)");

} // namespace

class TestRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void happyPath();
    void reportSequence_data();
    void reportSequence();
    void failures_data();
    void failures();
    void networkFailureOffersTheSolutionPage();
    void damagedPackageStartsNothing();
    void patchThenRestartGate();
    void oldSetupFolderCannotBeRemoved();
    void workingFolderCannotBeWritten();
    void worldWritableWorkingFolder();
    void foldersThatStayAtReleasedFiles();
    void plantedDuringTheChecks_data();
    void plantedDuringTheChecks();
    void othersProgramsOfTheSameNames_data();
    void othersProgramsOfTheSameNames();

private:
    void setEnv(const char *name, const QByteArray &value);
    Run *start();
    void usePayload(const QMap<QString, QString> &files);
    // A setup package: the tree below `tree` packed by the archive library.
    QString pack(const QString &tree, const QString &name);
    QString setupPackageWithScript(bool damaged);
    // The demo package again, its files without folder entries: the
    // extraction makes every folder on its own.
    QString setupPackageWithoutFolders();
    QStringList setupStarts() const;
    // One error report reached the server and the program remembered it (so
    // no reply is still on its way into the next case's folder).
    void expectOneReport(Run *run);

    std::unique_ptr<FlowScratch> scratch;
    std::unique_ptr<RegisteredPayload> payload;
    ReportServer server;
    // Kept to the end: a worker may still be returning from its last emission.
    std::vector<std::unique_ptr<Run>> runs;
    // Variables changed by a test and their values before it.
    QList<QPair<QByteArray, QByteArray>> envBefore;
};

void TestRun::initTestCase()
{
    // The network failures ask the resolver for the image server's name.
    REQUIRE_LOOPBACK_ONLY();
    Lib7z::init();
    setReportUrl(server.url());
    scratch = std::make_unique<FlowScratch>();
}

void TestRun::init()
{
    scratch->reset();
    // On Windows the folder always exists; the restart marker and the report's
    // memory live there.
    QVERIFY(QDir().mkpath(scratch->drive() + "ProgramData"));
    // The servers count as reachable through the override file; ping never
    // leaves the machine.
    scratch->writeFile(scratch->temp() + "/skip.txt", "");
    setEnv(platform::standin::pingVar, "false");
    setEnv(platform::standin::uptimeVar, "3600000"); // started an hour ago
    setEnv(standin::setupTimeVar, "60000");          // ended by cleanup()
    server.bodies.clear();
    usePayload(demoPayload());
}

void TestRun::cleanup()
{
    endSetupPrograms();
    // A tree too deep for the scratch folder's own removal.
    QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), scratch->drive() + "Setup" });
    payload.reset();
    // Back to the scratch machine (SystemDrive included), latest change first.
    for (auto it = envBefore.crbegin(); it != envBefore.crend(); ++it)
        qputenv(it->first.constData(), it->second);
    envBefore.clear();
}

void TestRun::cleanupTestCase()
{
    QTest::qWait(200);
    runs.clear();
    scratch.reset();
}

void TestRun::setEnv(const char *name, const QByteArray &value)
{
    // An unset variable comes back empty, which every reader takes as unset.
    envBefore.append({ QByteArray(name), qgetenv(name) });
    qputenv(name, value);
}

Run *TestRun::start()
{
    runs.push_back(std::make_unique<Run>());
    return runs.back().get();
}

void TestRun::usePayload(const QMap<QString, QString> &files)
{
    payload.reset(); // one set at a time under ":/"
    const QString folder = scratch->path(QStringLiteral("payload-%1").arg(runs.size()));
    QVERIFY(QDir().mkpath(folder));
    payload = std::make_unique<RegisteredPayload>(files, folder);
    QVERIFY(payload->registered);
}

QString TestRun::pack(const QString &tree, const QString &name)
{
    const QString archive = scratch->path(name);
    QFile file(archive);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    Lib7z::createArchive(&file, { tree + QStringLiteral("/Setup") });
    return archive;
}

QString TestRun::setupPackageWithScript(bool damaged)
{
    // A Setup.exe that leaves its trace and ends at once, and a data file that
    // comes after it in the package.
    const QString tree = scratch->path(damaged ? "damaged-tree" : "script-tree");
    scratch->writeFile(tree + "/Setup/Setup.exe",
                       "#!/bin/sh\necho \"$PWD\" >> \"$ORLEN_STANDIN_STATE/setup.txt\"\n");
    QFile::setPermissions(tree + "/Setup/Setup.exe", QFile::permissions(tree + "/Setup/Setup.exe")
                                                         | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    QByteArray data(512 * 1024, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(QRandomGenerator::global()->generate());
    scratch->writeFile(tree + "/Setup/zz-data.bin", data);
    const QString archive = pack(tree, damaged ? "damaged.7z" : "script.7z");
    if (!damaged || archive.isEmpty())
        return archive;

    // One byte of the data file's packed stream, which ends where the header
    // starts (its offset follows the 12-byte signature and version).
    QFile file(archive);
    if (!file.open(QIODevice::ReadWrite))
        return QString();
    QByteArray bytes = file.readAll();
    const qint64 nextHeader = qFromLittleEndian<qint64>(bytes.constData() + 12);
    bytes[int(32 + nextHeader - 2000)] = char(bytes[int(32 + nextHeader - 2000)] ^ 0x55);
    file.seek(0);
    file.write(bytes);
    return archive;
}

QString TestRun::setupPackageWithoutFolders()
{
    const QString tree = scratch->path("no-folders-tree");
    {
        QFile demo(demoPayload().value("tavu.7z"));
        if (!demo.open(QIODevice::ReadOnly))
            return QString();
        Lib7z::extractArchive(&demo, tree);
    }
    QStringList files;
    QDirIterator it(tree, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(tree).relativeFilePath(it.next());
    const QString archive = scratch->path("no-folders.7z");
    QFile file(archive);
    const QString old = QDir::currentPath();
    if (files.isEmpty() || !file.open(QIODevice::WriteOnly) || !QDir::setCurrent(tree))
        return QString();
    Lib7z::createArchive(&file, files); // relative paths keep their folders
    QDir::setCurrent(old);
    return archive;
}

QStringList TestRun::setupStarts() const
{
    return QString::fromUtf8(scratch->readFile(scratch->state() + "/setup.txt"))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestRun::expectOneReport(Run *run)
{
    QTRY_COMPARE_WITH_TIMEOUT(server.bodies.size(), 1, 20000);
    const QString code = run->window->errCode;
    const QString message = run->window->errMessage;
    QCOMPARE(ReportServer::field(server.bodies.first(), "err_code"), code);
    QCOMPARE(ReportServer::field(server.bodies.first(), "err_message"), message);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(scratch->readFile(scratch->drive() + "ProgramData/log.ini")),
                              code + '-' + message, 20000);
}

void TestRun::happyPath()
{
    LogCapture log;
    Run *run = start();
    QString shownWhileExtracting;
    // The screenshot shows a percentage on the way (the demo package reports
    // 0.0, 15.3 and 100.0).
    const QRegularExpression midway(QString::fromUtf8("^正在解压：[1-9][0-9]?\\.[0-9]%$"));
    run->onReport = [&](const StepReport &report) {
        if (shownWhileExtracting.isEmpty() && midway.match(report.steptxt).hasMatch()) {
            shownWhileExtracting = run->text("label_txt_frame");
            run->grab(QStringLiteral("run-extracting.png"));
        }
    };
    run->click();
    QCOMPARE(run->button()->isEnabled(), false);
    QCOMPARE(run->button()->text(), QString::fromUtf8("检测中..."));

    QTRY_VERIFY_WITH_TIMEOUT(!run->window->isVisible(), runTimeout);

    QCOMPARE(run->text("lbl_sys"), QString::fromUtf8("检测通过！"));
    QCOMPARE(run->text("lbl_network"), QString::fromUtf8("检测通过！"));
    // Row 3 went through the .NET version and the percentage, never "passed".
    QStringList row3;
    for (const StepReport &r : run->reportsFor(3)) {
        QCOMPARE(r.result, -1);
        if (row3.isEmpty() || row3.last() != r.steptxt)
            row3 << r.steptxt;
    }
    QVERIFY2(row3.contains(QString::fromUtf8("当前.net版本：4800")), qPrintable(row3.join('|')));
    QVERIFY2(midway.match(shownWhileExtracting).hasMatch(), qPrintable(row3.join('|')));
    QCOMPARE(row3.at(row3.size() - 2), QString::fromUtf8("正在解压：100.0%"));
    QCOMPARE(row3.last(), QString::fromUtf8("检测仿真环境!"));

    // Setup.exe runs from the Setup folder of the working folder.
    const QString setupFolder = scratch->drive() + "Setup";
    QCOMPARE(setupStarts(), QStringList { setupFolder });
    QVERIFY(platform::findProgram((setupFolder + "/Setup.exe").toStdString(), false));
    QVERIFY(log.contains(QStringLiteral("启动文件: \"%1/Setup/Setup.exe\"").arg(scratch->drive())));

    // The released files are gone; the extracted package stays.
    for (const char *name : { "tavu.7z", "InstallPatch.exe", "donet.exe", "checktest.xml" })
        QVERIFY2(!QFile::exists(scratch->drive() + name), name);
    QVERIFY(QFile::exists(setupFolder + "/Setup.exe"));
    QVERIFY(QFile::exists(setupFolder + "/data/client.dat"));

    QCOMPARE(run->window->errCode, QString());
    QVERIFY(server.bodies.isEmpty());
    QVERIFY(run->boxes.isEmpty());
}

void TestRun::reportSequence_data()
{
    QTest::addColumn<QStringList>("answering"); // hosts that answer ping
    QTest::addColumn<QStringList>("sequence");  // every step report, in order

    const QString detecting = QString::fromUtf8("正在检测！");
    const QString passed = QString::fromUtf8("检测通过！");
    const QString testing = QString::fromUtf8("正在测试");
    auto report = [](int result, const QString &txt, int stepnum, const QString &steptxt) {
        return stepLine(result, stepnum, txt, steptxt);
    };
    const QStringList throughImageServer { report(-1, detecting, 1, ""), report(1, passed, 1, ""),
                                           report(-1, detecting, 2, testing + imageHost),
                                           report(-1, detecting, 2, testing + apiHost) };

    QTest::newRow("happy path") << QStringList { imageHost, apiHost }
                                << throughImageServer + QStringList {
                                       report(1, passed, 2, ""),
                                       report(-1, detecting, 3, QString::fromUtf8("正在检测.net环境！")),
                                       report(-1, detecting, 3, QString::fromUtf8("当前.net版本：4800")),
                                       report(-1, detecting, 3, QString::fromUtf8("正在解压：…")),
                                       report(-1, detecting, 3, QString::fromUtf8("检测仿真环境!")) };
    QTest::newRow("API server unreachable")
        << QStringList { imageHost }
        << throughImageServer + QStringList {
               report(0, QString::fromUtf8("手动处理！"), 2, QString::fromUtf8("网络检测不通过！")) };
}

void TestRun::reportSequence()
{
    QFETCH(QStringList, answering);
    QFETCH(QStringList, sequence);

    // No override file: ping decides, answering for the listed hosts only.
    QVERIFY(QFile::remove(scratch->temp() + "/skip.txt"));
    const QString ping = scratch->path("ping");
    scratch->writeFile(ping, QStringLiteral("#!/bin/sh\n"
                                            "for arg; do host=$arg; done\n"
                                            "case ' %1 ' in *\" $host \"*) echo \"64 bytes from $host: ttl=64\" ;; esac\n")
                                 .arg(answering.join(' '))
                                 .toUtf8());
    QVERIFY(QFile::setPermissions(ping, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    setEnv(platform::standin::pingVar, ping.toUtf8());

    Run *run = start();
    run->click();
    QTRY_VERIFY_WITH_TIMEOUT(!run->window->isVisible() || run->failedOn(2), runTimeout);

    // The percentages count as one report here (their rule is tested with the
    // extraction itself).
    QStringList shown;
    for (const StepReport &r : run->reports) {
        QString steptxt = r.steptxt;
        if (steptxt.startsWith(QString::fromUtf8("正在解压：")))
            steptxt = QString::fromUtf8("正在解压：…");
        const QString line = stepLine(r.result, r.stepnum, r.txt, steptxt);
        if (shown.isEmpty() || shown.last() != line || !steptxt.endsWith(QChar(0x2026)))
            shown << line;
    }
    QCOMPARE(shown, sequence);
    if (answering.size() < 2)
        expectOneReport(run);
}

void TestRun::failures_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("package"); // "": the demo package
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("errCode");
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("recheck");
    QTest::addColumn<QStringList>("rowsAfter");

    const QString waiting = QString::fromUtf8("等待检测！");
    const QString passed = QString::fromUtf8("检测通过！");
    const QString over = QString::fromUtf8("检测结束！");

    QTest::newRow("unsupported system")
        << QStringList { "ORLEN_STANDIN_WINDOWS=xp", "ORLEN_STANDIN_ARCH=x86" } << "" << 1
        << QString::fromUtf8("系统不支持！") << "" << "" << "" << true
        << QStringList { QString::fromUtf8("系统不支持！"), waiting, "", waiting, "" };
    QTest::newRow("network")
        << QStringList { "skip.txt=absent" } << "" << 2 << QString::fromUtf8("手动处理！")
        << QString::fromUtf8("网络检测不通过！") << "2.1" << "" << true
        << QStringList { passed, QString::fromUtf8("手动处理！"), QString::fromUtf8("网络检测不通过！"), waiting, "" };
    QTest::newRow("Windows 7 without service pack")
        << QStringList { "ORLEN_STANDIN_WINDOWS=7" } << "" << 3 << over << QString::fromUtf8("请升级系统！") << "3.0"
        << QString::fromUtf8("系统版本太低，请安装Sp1的补丁！") << false
        << QStringList { passed, passed, "", over, QString::fromUtf8("请升级系统！") };
    QTest::newRow(".NET missing and not installable")
        << QStringList { "dotnet.txt=3.5 3.5.30729.4926", "ORLEN_STANDIN_NET_INSTALL=fail" } << "" << 3 << over
        << QString::fromUtf8(".net安装失败!") << "3.1" << "" << true
        << QStringList { passed, passed, "", over, QString::fromUtf8(".net安装失败!") };
    QTest::newRow("setup program not running")
        << QStringList() << "script" << 3 << over << QString::fromUtf8("仿真环境检测失败!") << "3.3" << "" << true
        << QStringList { passed, passed, "", over, QString::fromUtf8("仿真环境检测失败!") };
    QTest::newRow("damaged package")
        << QStringList() << "damaged" << 3 << over << QString::fromUtf8("仿真环境检测失败!") << "3.3" << "" << true
        << QStringList { passed, passed, "", over, QString::fromUtf8("仿真环境检测失败!") };
}

void TestRun::failures()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, package);
    QFETCH(int, row);
    QFETCH(QString, state);
    QFETCH(QString, detail);
    QFETCH(QString, errCode);
    QFETCH(QString, box);
    QFETCH(bool, recheck);
    QFETCH(QStringList, rowsAfter);

    for (const QString &setting : environment) {
        const QString name = setting.section('=', 0, 0);
        const QByteArray value = setting.section('=', 1).toUtf8();
        if (name == QLatin1String("skip.txt"))
            QVERIFY(QFile::remove(scratch->temp() + "/skip.txt"));
        else if (name == QLatin1String("dotnet.txt"))
            scratch->setFrameworks(value + '\n');
        else
            setEnv(name.toUtf8().constData(), value);
    }
    if (!package.isEmpty()) {
        QMap<QString, QString> files = demoPayload();
        files["tavu.7z"] = setupPackageWithScript(package == QLatin1String("damaged"));
        usePayload(files);
    }

    Run *run = start();
    run->click();
    QTRY_VERIFY_WITH_TIMEOUT(run->failedOn(row), runTimeout);

    const StepReport &last = run->reports.last();
    QCOMPARE(last.txt, state);
    if (row != 1)
        QCOMPARE(last.steptxt, detail);
    QCOMPARE(run->rows(), rowsAfter);
    QCOMPARE(run->window->errCode, errCode);
    if (!box.isEmpty())
        QTRY_COMPARE(run->boxes, QStringList { box });
    QCOMPARE(run->button()->isEnabled(), recheck);
    QCOMPARE(run->button()->text(), QString::fromUtf8("重新检测"));
    QCOMPARE(run->label("lbl_support")->isVisible(), errCode != QLatin1String("3.0"));

    expectOneReport(run);

    // Every failure after the release ran ends with the window open.
    QVERIFY(run->window->isVisible());
    QCOMPARE(run->boxes.size(), box.isEmpty() ? 0 : 1);
    if (package == QLatin1String("script")) {
        // Started from the right folder, but not running as Setup.exe.
        QCOMPARE(setupStarts(), QStringList { scratch->drive() + "Setup" });
        QVERIFY(!QFile::exists(scratch->drive() + "tavu.7z"));
    }
}

void TestRun::networkFailureOffersTheSolutionPage()
{
    QVERIFY(QFile::remove(scratch->temp() + "/skip.txt"));
    Run *run = start();
    run->click();
    QTRY_VERIFY_WITH_TIMEOUT(run->failedOn(2), runTimeout);
    run->grab(QStringLiteral("run-network-failed.png"));

    // The image server failed: the API server is never tried.
    QStringList tried;
    for (const StepReport &r : run->reportsFor(2))
        if (r.result == -1)
            tried << r.steptxt;
    QCOMPARE(tried, QStringList { QString::fromUtf8("正在测试") + imageHost });
    QVERIFY(!tried.contains(QString::fromUtf8("正在测试") + apiHost));

    // The row is now the link to the solution page.
    QLabel *network = run->label("lbl_network");
    QCOMPARE(network->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(network, Qt::LeftButton);
    QCOMPARE(run->urls, QStringList { solutionUrl });

    // A new click starts from the top, and resets the link.
    expectOneReport(run);
    scratch->writeFile(scratch->temp() + "/skip.txt", "");
    run->click();
    QCOMPARE(network->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(run->window->errCode, QString());
    QTRY_VERIFY_WITH_TIMEOUT(!run->window->isVisible(), runTimeout);
}

void TestRun::damagedPackageStartsNothing()
{
    const QString archive = setupPackageWithScript(true);
    QVERIFY(!archive.isEmpty());
    // The fixture shows the fault: extracting it fails after Setup.exe was
    // written (and removed again with the rest of the failed extraction).
    {
        struct Seen : Lib7z::ExtractCallback {
            void noteCreatedPath(const QString &path) override { paths << path; }
            QStringList paths;
        } seen;
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString out = scratch->path("check-damaged");
        QVERIFY_EXCEPTION_THROWN(Lib7z::extractArchive(&file, out, &seen), Lib7z::SevenZipException);
        QVERIFY(seen.paths.contains(QFileInfo(out + "/Setup/Setup.exe").absoluteFilePath()));
        QVERIFY(!QFile::exists(out + "/Setup/Setup.exe"));
    }
    QMap<QString, QString> files = demoPayload();
    files["tavu.7z"] = archive;
    usePayload(files);

    LogCapture log;
    Run *run = start();
    run->click();
    QTRY_VERIFY_WITH_TIMEOUT(run->failedOn(3), runTimeout);

    QCOMPARE(run->window->errCode, QStringLiteral("3.3"));
    expectOneReport(run);
    QVERIFY(setupStarts().isEmpty());
    QVERIFY(!log.contains(QStringLiteral("启动文件: \"%1/Setup/Setup.exe\"").arg(scratch->drive())));
    const QStringList failure = log.messages().filter(QString::fromUtf8("解压失败:"));
    QCOMPARE(failure.size(), 1);
    QVERIFY2(failure.first().contains("CRC failed"), qPrintable(failure.first()));
    // Cleaned up as after every extraction; what the failed extraction wrote
    // is gone with it.
    QVERIFY(!QFile::exists(scratch->drive() + "tavu.7z"));
    QVERIFY(!QFile::exists(scratch->drive() + "InstallPatch.exe"));
    QVERIFY(!QFile::exists(scratch->drive() + "Setup/Setup.exe"));
    // Nothing was started, so nothing was waited for.
    for (const StepReport &r : run->reports)
        QVERIFY(r.steptxt != QString::fromUtf8("检测仿真环境!"));
}

void TestRun::patchThenRestartGate()
{
    setEnv(platform::standin::windowsVar, "7sp1");
    const QString marker = scratch->drive() + "ProgramData/time.ini";
    LogCapture log;

    Run *first = start();
    first->click();
    QTRY_VERIFY_WITH_TIMEOUT(first->failedOn(3), runTimeout);
    QCOMPARE(first->reports.last().steptxt, QString::fromUtf8("务必重启电脑！"));
    QVERIFY(first->reportsFor(3).at(first->reportsFor(3).size() - 2).steptxt
            == QString::fromUtf8("正在安装系统补丁！"));
    QCOMPARE(first->window->errCode, QStringLiteral("3.0"));
    QTRY_COMPARE(first->boxes, QStringList { QString::fromUtf8("已经安装完补丁，请务必重启电脑！重启！重启！") });
    QCOMPARE(first->button()->isEnabled(), false);
    QVERIFY(QFile::exists(scratch->state() + "/patch.txt")); // the update went in
    const QDateTime written =
        QDateTime::fromString(QString::fromUtf8(scratch->readFile(marker)), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QVERIFY(written.isValid());
    QVERIFY(qAbs(written.secsTo(QDateTime::currentDateTime())) < 60);
    QTRY_VERIFY(!log.messages().filter(QString::fromUtf8("需要重启电脑时间：")).isEmpty());
    expectOneReport(first);

    // The program started again before a restart: the click only asks for one.
    Run *second = start();
    const QStringList before = second->rows();
    second->click();
    QTRY_COMPARE(second->boxes, QStringList { QString::fromUtf8("务必重启电脑！") });
    QCOMPARE(second->rows(), before);
    QVERIFY(second->reports.isEmpty());
    QCOMPARE(second->button()->isEnabled(), true);
    QVERIFY(QFile::exists(marker));

    // After the restart (booted after the marker) the run goes through.
    setEnv(platform::standin::uptimeVar, "1");
    second->click();
    QVERIFY(!QFile::exists(marker));
    QTRY_VERIFY_WITH_TIMEOUT(!second->window->isVisible(), runTimeout);
    QCOMPARE(second->boxes.size(), 1);
    QCOMPARE(setupStarts().size(), 1);
}

void TestRun::oldSetupFolderCannotBeRemoved()
{
    // A file nobody may remove keeps it, as one held open does on Windows.
    const QString setup = scratch->drive() + "Setup";
    scratch->writeFile(setup + "/in-use.dat", "held");
    if (!setImmutable(setup + "/in-use.dat", true))
        QSKIP("no immutable files here (needs root and a file system that has them)");
    struct Release {
        QString path;
        ~Release() { setImmutable(path, false); }
    } release { setup + "/in-use.dat" };

    Run *run = start();
    run->click();
    QTRY_VERIFY_WITH_TIMEOUT(run->failedOn(1), runTimeout);
    QCOMPARE(run->reports.last().txt, QString::fromUtf8("缓存错误"));
    QTRY_COMPARE(run->boxes, QStringList { QString::fromUtf8("旧的文件缓存无法清除!") });
    QCOMPARE(run->button()->isEnabled(), true);
    QCOMPARE(run->button()->text(), QString::fromUtf8("重新检测"));
    expectOneReport(run);
    // Nothing was released, no check ran.
    QVERIFY(!QFile::exists(scratch->drive() + "tavu.7z"));
    QCOMPARE(run->reports.size(), 2);
}

void TestRun::workingFolderCannotBeWritten()
{
    // A working folder that is a file: nothing can be created in it.
    const QString notAFolder = scratch->path("drive-is-a-file");
    scratch->writeFile(notAFolder, "x");
    setEnv("SystemDrive", notAFolder.toUtf8());
    LogCapture log;

    Run *run = start();
    run->click();
    QTRY_COMPARE_WITH_TIMEOUT(run->boxes, QStringList { QString::fromUtf8("文件无法释放!") }, runTimeout);

    const QString tool = notAFolder + "/InstallPatch.exe";
    const QString archive = notAFolder + "//tavu.7z";
    const QString attempt = QStringLiteral("\"%1\" : false -- \"%2\" : false").arg(tool, archive);
    QCOMPARE(log.messages().count(attempt), 6);
    // No failed state: row 1 keeps running, the button stays disabled, no report.
    QCOMPARE(run->reports.size(), 1);
    QCOMPARE(run->text("lbl_sys"), QString::fromUtf8("正在检测！"));
    QCOMPARE(run->button()->isEnabled(), false);
    // Nothing went to the server: a report sent now, once the release has
    // given up, is the only one that arrives.
    setWorkingFolder(scratch->drive());
    run->window->errCode = QStringLiteral("sentinel");
    run->window->errMessage = QStringLiteral("sentinel");
    QVERIFY(run->window->reportOnce());
    QTRY_VERIFY_WITH_TIMEOUT(!server.bodies.isEmpty(), 20000);
    QCOMPARE(server.bodies.size(), 1);
    QCOMPARE(ReportServer::field(server.bodies.first(), "err_code"), QStringLiteral("sentinel"));
    QTRY_COMPARE_WITH_TIMEOUT(scratch->readFile(scratch->drive() + "ProgramData/log.ini"),
                              QByteArray("sentinel-sentinel"), 20000);
}

void TestRun::worldWritableWorkingFolder()
{
    // Like C:\: anyone may create in it, but nobody may rename or delete what
    // another user made there (on Windows what the installer makes in C:\
    // gets a no-write-up label and no delete right for users): the sticky
    // bit. With the umask cleared, whatever the run created the ordinary way
    // would be open to every user.
    const QString d = scratch->drive();
    QVERIFY(::chmod(QFile::encodeName(d).constData(), 01777) == 0);
    // Another user reaches the working folder.
    QVERIFY(::chmod(QFile::encodeName(scratch->path(QString())).constData(), 0711) == 0);
    const QString package = setupPackageWithoutFolders();
    QVERIFY(!package.isEmpty());
    QMap<QString, QString> files = demoPayload();
    files["tavu.7z"] = package;
    usePayload(files);

    LogCapture log;
    QStringList released, open;
    int replaced = -1;
    // The released programs, as they lie once the detector has run; and
    // another user trying to put something else in their place.
    log.onMessage([&](const QString &message) {
        if (!message.startsWith(QString::fromUtf8("net版本:")))
            return;
        for (const char *name : { "InstallPatch.exe", "tavu.7z", "donet.exe" }) {
            released << name;
            if (openToOthers(d + name))
                open << name;
        }
        replaced = QProcess::execute(QStringLiteral("setpriv"),
                                     { "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                                       replaceReleasedFiles, "sh", d });
    });
    struct NoUmask {
        const mode_t before = ::umask(0);
        ~NoUmask() { ::umask(before); }
    } noUmask;
    Run *run = start();
    run->click();
    QTRY_VERIFY_WITH_TIMEOUT(!run->window->isVisible(), runTimeout);
    log.onMessage(nullptr);

    QCOMPARE(released.size(), 3);
    QCOMPARE(open, QStringList());
    QCOMPARE(replaced, 0);
    QVERIFY(QFileInfo(d + "created-by-another-user").isFile());
    QCOMPARE(setupStarts(), QStringList { d + "Setup" });
    for (const char *name : { "Setup", "Setup/Setup.exe", "Setup/data", "Setup/data/client.dat" })
        QVERIFY2(!openToOthers(d + name), name);
}

void TestRun::foldersThatStayAtReleasedFiles()
{
    // Users may create folders in C:\ and keep them, names and all, by
    // holding a handle open inside. Before, every release failed six times
    // and the run stuck at "文件无法释放!", on every try.
    const QString d = scratch->drive();
    std::vector<std::unique_ptr<PlantedUnremovable>> planted;
    for (const char *name : { "tavu.7z", "InstallPatch.exe", "donet.exe" }) {
        planted.push_back(std::make_unique<PlantedUnremovable>(d + name));
        if (!planted.back()->made())
            QSKIP("no immutable files on this file system");
    }

    LogCapture log;
    Run *run = start();
    run->click();
    QTRY_VERIFY_WITH_TIMEOUT(!run->window->isVisible() || run->failedOn(3) || !run->boxes.isEmpty(), runTimeout);
    QVERIFY2(!run->window->isVisible(), qPrintable(run->rows().join('|') + run->boxes.join('|')));
    QCOMPARE(setupStarts(), QStringList { d + "Setup" });
    // The files went into a folder of the run's own, removed at its end.
    const QStringList elsewhere = log.messages().filter(QString::fromUtf8("文件无法释放到"));
    QCOMPARE(elsewhere.size(), 3);
    QCOMPARE(QDir(d).entryList({ "tavu-*" }, QDir::AllEntries | QDir::System), QStringList());
    for (const char *name : { "tavu.7z", "InstallPatch.exe", "donet.exe" })
        QCOMPARE(scratch->readFile(d + name + "/held-open.dat"), QByteArray("held"));
}

void TestRun::plantedDuringTheChecks_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("goesThrough");

    // After the cleanup of the release, while the checks run: the setup folder
    // goes where anyone may create a folder and own it.
    QTest::newRow("a folder at Setup") << "folder" << true;
    QTest::newRow("a link to a folder at Setup") << "link" << true;
    QTest::newRow("a folder at Setup that cannot be removed") << "held" << false;
    // Between the deletion of the detector and its release.
    QTest::newRow("a dangling link at the detector") << "detector" << true;
}

void TestRun::plantedDuringTheChecks()
{
    QFETCH(QString, planted);
    QFETCH(bool, goesThrough);

    const QString d = scratch->drive();
    const QString setup = d + "Setup";
    const QString outside = scratch->path("outside");
    QVERIFY(QDir().mkpath(outside));
    LogCapture log;
    bool checking = false, done = false;
    log.onMessage([&](const QString &message) {
        checking = checking || message.startsWith(QString::fromUtf8("系统版本："));
        if (!checking || done)
            return;
        if (planted == QLatin1String("detector")) {
            if (message.startsWith(QStringLiteral("删除文件: \"%1donet.exe\"").arg(d)))
                done = QFile::link(outside + "/written.exe", d + "donet.exe");
        } else if (message.startsWith(QString::fromUtf8("net版本:"))) {
            if (planted == QLatin1String("folder")) {
                done = QDir().mkpath(setup) && QFile::setPermissions(setup, QFile::Permissions(0x7777));
                QFile file(setup + "/planted.txt");
                done = done && file.open(QIODevice::WriteOnly);
            } else if (planted == QLatin1String("link")) {
                done = QFile::link(outside, setup);
            } else {
                scratch->writeFile(setup + "/in-use.dat", "held");
                done = setImmutable(setup + "/in-use.dat", true);
            }
        }
    });

    struct Release {
        QString path;
        ~Release() { setImmutable(path, false); }
    } release { setup + "/in-use.dat" };
    Run *run = start();
    run->click();
    QTRY_VERIFY_WITH_TIMEOUT(!run->window->isVisible() || run->failedOn(3), runTimeout);
    log.onMessage(nullptr);
    QVERIFY(done);
    QVERIFY2(run->window->isVisible() != goesThrough, qPrintable(run->rows().join('|')));

    // Nothing was written where a link pointed.
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());
    if (goesThrough) {
        // Setup.exe ran from a folder the run made itself.
        QCOMPARE(setupStarts(), QStringList { setup });
        QCOMPARE(platform::pathKind(setup.toStdString()), platform::PathKind::Folder);
        QVERIFY(!QFile::exists(setup + "/planted.txt"));
        QVERIFY(!openToOthers(setup));
        return;
    }
    // Nothing started from a folder the run did not make: the run ends as a
    // failed extraction does.
    QCOMPARE(run->window->errCode, QStringLiteral("3.3"));
    QVERIFY(setupStarts().isEmpty());
    const QStringList failure = log.messages().filter(QString::fromUtf8("解压失败:"));
    QCOMPARE(failure.size(), 1);
    QVERIFY2(failure.first().contains(setup), qPrintable(failure.first()));
    expectOneReport(run);
}

void TestRun::othersProgramsOfTheSameNames_data()
{
    QTest::addColumn<QString>("package"); // "": the demo package
    QTest::addColumn<bool>("handover");
    QTest::addColumn<bool>("goesThrough");

    // .NET missing: the installer is released and started as well.
    QTest::newRow("whole run") << "" << false << true;
    QTest::newRow("own setup program does not run") << "script" << false << false;
    QTest::newRow("setup program hands over to a copy") << "" << true << true;
}

void TestRun::othersProgramsOfTheSameNames()
{
    QFETCH(QString, package);
    QFETCH(bool, handover);
    QFETCH(bool, goesThrough);

    // Another vendor's installer in the middle of its work, started before
    // the run from its own folder: programs of the run's names, not the run's.
    const QString vendor = scratch->path("vendor");
    QProcess *otherSetup = scratch->startProgram(vendor, "Setup.exe");
    QProcess *otherNet = scratch->startProgram(vendor, "net4.5.2.exe");
    QVERIFY(otherSetup && otherNet);
    scratch->setFrameworks("3.5 3.5.30729.4926\n");
    const QString copyFolder = scratch->path("handed-over");
    if (handover)
        setEnv(standin::setupHandoverVar, copyFolder.toUtf8());
    if (!package.isEmpty()) {
        QMap<QString, QString> files = demoPayload();
        files["tavu.7z"] = setupPackageWithScript(false);
        usePayload(files);
    }

    Run *run = start();
    run->click();
    QTRY_VERIFY_WITH_TIMEOUT(!run->window->isVisible() || run->failedOn(3), runTimeout);
    QVERIFY2(run->window->isVisible() != goesThrough, qPrintable(run->rows().join('|')));
    QVERIFY(scratch->calls().filter(QRegularExpression("^net4\\.5\\.2\\.exe ")).size() == 1);

    QCOMPARE(otherSetup->state(), QProcess::Running);
    QCOMPARE(otherNet->state(), QProcess::Running);
    if (!goesThrough) {
        // Started, ended at once: another Setup.exe running counts for nothing.
        QCOMPARE(run->window->errCode, QStringLiteral("3.3"));
        QCOMPARE(setupStarts(), QStringList { scratch->drive() + "Setup" });
        expectOneReport(run);
        return;
    }
    if (handover) {
        QCOMPARE(setupStarts(), (QStringList { scratch->drive() + "Setup", copyFolder }));
        QVERIFY(!processesNamed("Setup.exe", copyFolder).isEmpty());
        QVERIFY(!platform::findProgram((scratch->drive() + "Setup/Setup.exe").toStdString(), false));
    }
}

QTEST_MAIN(TestRun)
#include "tst_run.moc"
