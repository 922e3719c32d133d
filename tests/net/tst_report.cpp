// The error report of the window against a real HTTPS server: the form on the
// wire, the marker log.ini that keeps a failure from being reported twice, and
// the handling of the server's answer.
#include "net/report.h"

#include "logcapture.h"
#include "plantedpipe.h"
#include "platform/posix/standin.h"
#include "reportserver.h"
#include "window/newmainwindow.h"
#include "window/workingfolder.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <qplatformdefs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The failure texts used throughout; keys are built as code + "-" + message, then encoded as
// UTF-8, to match what the marker must hold.
const QString networkFailure = QString::fromUtf8("网络检测不通过！");
const QString setupFailure = QString::fromUtf8("仿真环境检测失败!");

// What the wmic queries of a known computer print, the real program's layout
// (header, padded values, CR CR LF).
const char *wmicScript = R"(#!/bin/sh
echo "$1" >> "$(dirname "$0")/calls"
case "$1" in
    baseboard) printf 'SerialNumber  \r\r\nL1HF12345AB   \r\r\n\r\r\n' ;;
    diskdrive) printf 'SerialNumber     \r\r\nS4EVNX0M123456   \r\r\nWD-WCC4N1234567  \r\r\n\r\r\n' ;;
    cpu)       printf 'ProcessorId       \r\r\nBFEBFBFF000906EA  \r\r\n\r\r\n' ;;
    nic)       printf 'MACAddress         \r\r\n00:1A:2B:3C:4D:5E  \r\r\n\r\r\n' ;;
esac
)";
// The same, but each query first waits for the file "gate" beside it (at most
// 5 s) and notes in "done" that it answered: a wmic that takes seconds.
const char *slowWmicScript = R"(#!/bin/sh
dir=$(dirname "$0")
i=0
while [ ! -e "$dir/gate" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done
echo "$1" >> "$dir/done"
exec "$dir/../tools/wmic" "$@"
)";

// MD5 of BFEBFBFF000906EA 00:1A:2B:3C:4D:5E S4EVNX0M123456 WD-WCC4N1234567
// L1HF12345AB joined in this order (computed with Python's hashlib).
const QByteArray knownMachineCode = "7d2b38d07c681717eb6c139d46886e3f";

} // namespace

// Each test builds a window that has just shown a failure, calls reportOnce, then checks three
// things: the requests the HTTPS server recorded, the captured log and the log.ini marker under a
// temporary SystemDrive.
class TestReport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sendsTheSixFields();
    void sendsWithoutHardwareIds();
    void remembersReportedFailures();
    void comparesStoredKey_data();
    void comparesStoredKey();
    void plantedMarkerCountsAsNone_data();
    void plantedMarkerCountsAsNone();
    void missingFolderReportsAgain();
    void neverWritesThroughALink();
    void lostReportIsSentAgain();
    void remembersOnlyAcceptedReports_data();
    void remembersOnlyAcceptedReports();
    void logsTheAnswer_data();
    void logsTheAnswer();

    // The tests from here on cover timing: a report still on its way, replies held back, the time
    // limit, the hardware query done once and a wmic that blocks.
    void sameFailureWhileInFlight();
    void olderReplyNeverReplacesNewerKey();
    void unansweredRequestCountsAsNotDelivered();
    void machineCodeOncePerProcess();
    void slowWmicNeverBlocksTheWindow();

private:
    std::unique_ptr<NewMainWindow> failedWindow(const QString &code, const QString &message);
    int handledReplies() const;
    bool waitForReplies(int count);
    void expectNothingSentSince(int requestsBefore);
    // The path follows the root that init makes fresh for every test, so each test starts with no
    // marker.
    QString markerPath() const { return root->path() + "/ProgramData/log.ini"; }
    QByteArray marker() const;
    void writeMarker(const QByteArray &content);

    // One server for the whole run; init clears its recorded requests and reply, and cleanup lets
    // any held reply go.
    ReportServer server;
    QStringList wmicCalls() const;
    QTemporaryDir tools;
    // Replaced in init, which removes the previous test's ProgramData and marker with the old
    // folder.
    std::unique_ptr<QTemporaryDir> root;
    // Replaced in init so the log, and handledReplies with it, cover only the current test.
    std::unique_ptr<LogCapture> log;
};

void TestReport::initTestCase()
{
    // tools/wmic answers at once, slow/wmic waits for its gate first.
    QVERIFY(tools.isValid());
    // slow/wmic ends by running ../tools/wmic, so both scripts must exist; each is executable by
    // its owner only.
    for (const auto &script : {std::make_pair("tools", wmicScript), std::make_pair("slow", slowWmicScript)}) {
        QVERIFY(QDir(tools.path()).mkpath(script.first));
        QFile wmic(tools.filePath(QString::fromLatin1(script.first) + "/wmic"));
        QVERIFY(wmic.open(QIODevice::WriteOnly));
        wmic.write(script.second);
        wmic.close();
        wmic.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // start returns an empty text on success, otherwise the problem, which QVERIFY2 prints.
    const QString problem = server.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    server.trustCa();
}

void TestReport::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    QVERIFY(QDir(root->path()).mkdir("ProgramData"));
    // The working folder follows SystemDrive; sendsTheSixFields checks it is the root plus "/".
    qputenv("SystemDrive", root->path().toUtf8());
    setReportUrl(server.url());
    server.clearRequests();
    // By default the server accepts every report with status 200; tests that need another answer
    // set it after init.
    server.setReply(200, "{\"code\":0}");
    // 30 s is far beyond any reply here; only unansweredRequestCountsAsNotDelivered lowers it to
    // force a timeout.
    setReportTimeLimit(30000);
    qputenv(platform::standin::toolsVar, tools.filePath("tools").toUtf8());
    // The fast script appends to this file on every query, also when run through the slow one;
    // removing it makes wmicCalls list only this test's queries.
    QFile::remove(tools.filePath("tools/calls"));
    // Without this, a code computed in an earlier test would be reused and
    // machineCodeOncePerProcess would see no queries.
    forgetMachineCode();
    log = std::make_unique<LogCapture>();
}

void TestReport::cleanup()
{
    // Releasing held replies keeps a pending request from finishing during the next test.
    server.releaseAll();
    log.reset();
    setReportUrl(QString());
}

QStringList TestReport::wmicCalls() const
{
    QFile calls(tools.filePath("tools/calls"));
    if (!calls.open(QIODevice::ReadOnly))
        return {};
    // One line per query, holding the argument it got; a missing file means no query ran.
    return QString::fromUtf8(calls.readAll()).split('\n', Qt::SkipEmptyParts);
}

// A window that has just shown a failure, as the flow leaves it.
std::unique_ptr<NewMainWindow> TestReport::failedWindow(const QString &code,
                                                        const QString &message)
{
    // The fields are set as the flow leaves them; nothing is sent until reportOnce is called.
    auto window = std::make_unique<NewMainWindow>();
    window->sysOs = QString::fromUtf8("win10 64位");
    window->sysLang = "Chinese";
    window->netVersion = "461808";
    window->errCode = code;
    window->errMessage = message;
    return window;
}

// Counts finished requests: the reply handling logs one line with one label for an answer and one
// with the other for an error, so both outcomes count.
int TestReport::handledReplies() const
{
    int count = 0;
    for (const QString &line : log->messages())
        if (line.startsWith(QString::fromUtf8("请求服务器结果:"))
            || line.startsWith(QString::fromUtf8("请求错误:")))
            ++count;
    return count;
}

bool TestReport::waitForReplies(int count)
{
    // Waits up to 15 s, then requires the count to be exact, so a reply too many fails instead of
    // going unnoticed.
    return QTest::qWaitFor([&] { return handledReplies() >= count; }, 15000)
           && handledReplies() == count;
}

// A sentinel report sent now must be the only request since requestsBefore:
// anything the code under test wrongly sent earlier would be among them.
void TestReport::expectNothingSentSince(int requestsBefore)
{
    // The sentinel reports from another working folder, so its key is kept apart and neither
    // matches nor replaces the marker under test.
    const QString folder = workingFolder();
    QTemporaryDir elsewhere;
    setWorkingFolder(elsewhere.path() + "/");
    const int handled = handledReplies();
    auto sentinel = failedWindow("sentinel", "sentinel");
    // Set again once the window is built, so the folder in effect when reportOnce runs is the
    // temporary one.
    setWorkingFolder(elsewhere.path() + "/");
    QVERIFY(sentinel->reportOnce());
    QVERIFY(waitForReplies(handled + 1));
    // Restored so the rest of the test reads and writes the real marker again.
    setWorkingFolder(folder);

    const QList<ReportServer::Request> requests = server.requests();
    // Example: after one report, expectNothingSentSince(1) requires exactly two requests, the last
    // being the sentinel; a request the checked call sent would make it three.
    QCOMPARE(requests.size(), requestsBefore + 1);
    QCOMPARE(requests.last().value("err_code"), QByteArray("sentinel"));
}

QByteArray TestReport::marker() const
{
    QFile file(markerPath());
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

void TestReport::writeMarker(const QByteArray &content)
{
    QFile file(markerPath());
    // Truncate lets shorter content fully replace a longer file left by an earlier step.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

void TestReport::sendsTheSixFields()
{
    auto window = failedWindow("2.1", networkFailure);
    // An empty net_version must still be sent, as an empty field.
    window->netVersion.clear();
    QCOMPARE(workingFolder(), root->path() + "/");
    QVERIFY(window->reportOnce());
    QVERIFY(waitForReplies(1));

    const QList<ReportServer::Request> requests = server.requests();
    QCOMPARE(requests.size(), 1);
    const ReportServer::Request &r = requests.first();
    QCOMPARE(r.method, QString("POST"));
    QCOMPARE(r.path, QString("/api/buryingpoint/recordErrlogByCheckapp"));
    // The report is a multipart form; startsWith leaves the boundary parameter free.
    QVERIFY2(r.contentType.startsWith("multipart/form-data;"), qPrintable(r.contentType));

    // Fields are compared by index, so both their names and their order must match, with no field
    // more or fewer.
    const QStringList names{"sys_os", "sys_lang", "err_code", "err_message", "net_version",
                            "machine_code"};
    const QList<QByteArray> values{
        "win10 64\xe4\xbd\x8d",
        "Chinese",
        "2.1",
        "\xe7\xbd\x91\xe7\xbb\x9c\xe6\xa3\x80\xe6\xb5\x8b\xe4\xb8\x8d\xe9\x80\x9a\xe8\xbf\x87"
        "\xef\xbc\x81",
        "",
        knownMachineCode,
    };
    QCOMPARE(r.fields.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(r.fields[i].name, names[i]);
        QCOMPARE(r.fields[i].value, values[i]);
    }
}

void TestReport::sendsWithoutHardwareIds()
{
    QTemporaryDir noTools;
    // An empty tools folder holds no wmic, so every query fails; the report must still go out.
    qputenv(platform::standin::toolsVar, noTools.path().toUtf8());
    auto window = failedWindow("3.3", setupFailure);
    QVERIFY(window->reportOnce());
    QVERIFY(waitForReplies(1));
    const QList<ReportServer::Request> requests = server.requests();
    QCOMPARE(requests.size(), 1);
    // The digest of four empty answers, the same as the "all queries empty" row of the
    // machine-code test.
    QCOMPARE(requests.first().value("machine_code"),
             QByteArray("d41d8cd98f00b204e9800998ecf8427e"));
}

void TestReport::remembersReportedFailures()
{
    const QByteArray networkKey = QString("2.1-" + networkFailure).toUtf8();
    const QByteArray setupKey = QString("3.3-" + setupFailure).toUtf8();
    // The setup key must be longer than "-" for the later check that "-" replaces it whole to mean
    // anything.
    QVERIFY(setupKey.size() > 1);

    auto first = failedWindow("2.1", networkFailure);
    QVERIFY(first->reportOnce());
    // Nothing is remembered before the server has answered.
    QCOMPARE(marker(), QByteArray("<missing>"));
    QVERIFY(waitForReplies(1));
    QCOMPARE(marker(), networkKey);

    // The same failure in a later run: not reported again.
    auto later = failedWindow("2.1", networkFailure);
    QVERIFY(!later->reportOnce());
    // Two requests by now: the first report and this sentinel.
    expectNothingSentSince(1);
    QCOMPARE(marker(), networkKey);

    // A different failure is reported and replaces the key.
    auto other = failedWindow("3.3", setupFailure);
    QVERIFY(other->reportOnce());
    // Three replies: the first report, the sentinel and this one.
    QVERIFY(waitForReplies(3));
    QCOMPARE(marker(), setupKey);

    // Empty code and message: the key "-" replaces the whole longer key.
    auto unsupported = failedWindow("", "");
    QVERIFY(unsupported->reportOnce());
    QVERIFY(waitForReplies(4));
    // Exactly "-", with no tail left from the longer key.
    QCOMPARE(marker(), QByteArray("-"));
    auto again = failedWindow("", "");
    QVERIFY(!again->reportOnce());
    expectNothingSentSince(4);

    QList<QByteArray> codes;
    for (const ReportServer::Request &r : server.requests())
        codes << r.value("err_code");
    // The sentinels sit between the real reports, and the empty code goes out as an empty field.
    QCOMPARE(codes, (QList<QByteArray>{"2.1", "sentinel", "3.3", "", "sentinel"}));
}

void TestReport::comparesStoredKey_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("reported");

    const QByteArray networkKey = QString("2.1-" + networkFailure).toUtf8();
    QTest::newRow("same key") << networkKey << "2.1" << networkFailure << false;
    // The stored key is broken by a CR LF and ends in LF; with line ends dropped it matches, so
    // nothing is sent.
    QTest::newRow("line ends between the lines are dropped")
        << QByteArray("2.1-\xe7\xbd\x91\xe7\xbb\x9c\r\n"
                      "\xe6\xa3\x80\xe6\xb5\x8b\xe4\xb8\x8d\xe9\x80\x9a\xe8\xbf\x87\xef\xbc\x81\n")
        << "2.1" << networkFailure << false;
    // The keys differ in one letter's case only.
    QTest::newRow("case differs") << QByteArray("2.1-Network detection failed!") << "2.1"
                                  << "network detection failed!" << true;
    // Seven bytes of the stored key: a key that only begins the same is no match.
    QTest::newRow("start of the key only") << networkKey.left(7) << "2.1" << networkFailure
                                           << true;
    QTest::newRow("another failure") << networkKey << "3.3" << setupFailure << true;
    // An empty file is not the key "-", so a failure with empty code and message is still
    // reported.
    QTest::newRow("empty file, key -") << QByteArray() << "" << "" << true;
}

void TestReport::comparesStoredKey()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(bool, reported);

    writeMarker(stored);
    auto window = failedWindow(code, message);
    QCOMPARE(window->reportOnce(), reported);
    if (reported) {
        QVERIFY(waitForReplies(1));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(marker(), QString(code + "-" + message).toUtf8());
    } else {
        expectNothingSentSince(0);
        // When nothing is sent the marker stays byte for byte, line ends included.
        QCOMPARE(marker(), stored);
    }
}

void TestReport::plantedMarkerCountsAsNone_data()
{
    QTest::addColumn<QString>("planted");
    // Each holds the key of the failure, or leads to it: read, it would keep
    // the report from going out.
    QTest::newRow("folder") << "folder";
    QTest::newRow("pipe") << "pipe";
    QTest::newRow("link to a file with the key") << "link";
    QTest::newRow("second name of a file with the key") << "hardlink";
}

void TestReport::plantedMarkerCountsAsNone()
{
    // Any user may create files and folders in ProgramData. Only a regular
    // file of its own is the marker: anything else is no marker, the report
    // goes out and a marker replaces what stood there. The window's thread
    // never waits on a pipe.
    QFETCH(QString, planted);
    const QByteArray key = QString("2.1-" + networkFailure).toUtf8();
    const QString path = markerPath();
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString victim = outside.path() + "/victim.txt";
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(key);
    file.close();

    // The pipe stands at the marker's path; opening it for reading would wait for a writer.
    std::unique_ptr<PlantedPipe> pipe;
    if (planted == "folder") {
        QVERIFY(QDir().mkpath(path + "/inner"));
    } else if (planted == "pipe") {
        pipe = std::make_unique<PlantedPipe>(path);
        QVERIFY(pipe->made());
    } else if (planted == "link") {
        QVERIFY(QFile::link(victim, path));
    } else {
        // A second name for the victim file, so the marker would have two links.
        QVERIFY(::link(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()) == 0);
    }

    auto window = failedWindow("2.1", networkFailure);
    QElapsedTimer timer;
    timer.start();
    // Timed alone, around reportOnce, so the pipe's stop is not counted.
    const bool reported = window->reportOnce();
    const qint64 elapsed = timer.elapsed();
    if (pipe)
        pipe->stop();
    // Under 1 s shows the call did not wait on the pipe.
    QVERIFY2(elapsed < 1000, qPrintable(QString("the window waited %1 ms").arg(elapsed)));
    QVERIFY(reported);
    QVERIFY(waitForReplies(1));
    QCOMPARE(server.requests().size(), 1);

    QT_STATBUF st;
    // lstat so a symbolic link is seen as itself, not as its target.
    QVERIFY(QT_LSTAT(QFile::encodeName(path).constData(), &st) == 0);
    // A regular file with one name: the planted folder, pipe or link was replaced, not reused.
    QVERIFY(S_ISREG(st.st_mode) && st.st_nlink == 1);
    QCOMPARE(marker(), key);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The outside file still holds exactly the key it was given.
    QCOMPARE(file.readAll(), key);
}

void TestReport::missingFolderReportsAgain()
{
    // Without ProgramData the key cannot be stored.
    QVERIFY(QDir(root->path()).rmdir("ProgramData"));
    auto window = failedWindow("2.1", networkFailure);
    QVERIFY(window->reportOnce());
    QVERIFY(waitForReplies(1));
    // The report code does not create the folder.
    QVERIFY(!QFileInfo::exists(root->path() + "/ProgramData"));

    // The key could not be kept, so the next identical failure reports again.
    auto later = failedWindow("2.1", networkFailure);
    QVERIFY(later->reportOnce());
    QVERIFY(waitForReplies(2));
    QCOMPARE(server.requests().size(), 2);
}

void TestReport::neverWritesThroughALink()
{
    // Any user may create files in ProgramData: a link planted at log.ini
    // must not carry the elevated write to its target.
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString victim = outside.path() + "/victim.txt";
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("precious");
    file.close();
    const QString path = markerPath();
    QVERIFY(QFile::link(victim, path));

    auto window = failedWindow("2.1", networkFailure);
    QVERIFY(window->reportOnce());
    QVERIFY(waitForReplies(1));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The link target keeps its content.
    QCOMPARE(file.readAll(), QByteArray("precious"));
    // The link is gone and a marker holding the key stands in its place.
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(marker(), QString("2.1-" + networkFailure).toUtf8());
}

void TestReport::lostReportIsSentAgain()
{
    // A URL where no server answers.
    setReportUrl(ReportServer::deadUrl());
    auto window = failedWindow("2.1", networkFailure);
    QSignalSpy debug(window.get(), &NewMainWindow::writeDebug);
    QVERIFY(window->reportOnce());
    QVERIFY(waitForReplies(1));
    // Exactly one line with a request label: the error, with no answer line.
    const QStringList lines = log->messages().filter(QString::fromUtf8("请求"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QString::fromUtf8("请求错误: \"")), qPrintable(lines.first()));
    // A failed request sends no writeDebug.
    QCOMPARE(debug.count(), 0);
    QCOMPARE(marker(), QByteArray("<missing>"));

    // The server is back: the same failure goes out and is remembered.
    setReportUrl(server.url());
    auto later = failedWindow("2.1", networkFailure);
    QVERIFY(later->reportOnce());
    QVERIFY(waitForReplies(2));
    // One request only: the first never reached the server.
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(marker(), QString("2.1-" + networkFailure).toUtf8());
}

void TestReport::remembersOnlyAcceptedReports_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("remembered");

    QTest::newRow("200") << 200 << true;
    QTest::newRow("404") << 404 << false;
    QTest::newRow("500") << 500 << false;
}

void TestReport::remembersOnlyAcceptedReports()
{
    QFETCH(int, status);
    QFETCH(bool, remembered);

    writeMarker("1.0-old");
    // The body's code is 1 in every row, so whether the key is kept depends on the HTTP status
    // alone.
    server.setReply(status, "{\"code\":1}");
    auto window = failedWindow("2.1", networkFailure);
    QSignalSpy debug(window.get(), &NewMainWindow::writeDebug);
    QVERIFY(window->reportOnce());
    QVERIFY(waitForReplies(1));
    QCOMPARE(server.requests().size(), 1);

    const QString errorLabel = QString::fromUtf8("请求错误: \"");
    const QStringList errors = log->messages().filter(errorLabel);
    QCOMPARE(errors.size(), remembered ? 0 : 1);
    // Only an accepted answer sends writeDebug; a rejected one logs an error instead.
    QCOMPARE(debug.count(), remembered ? 1 : 0);
    QCOMPARE(marker(), remembered ? QString("2.1-" + networkFailure).toUtf8()
                                  : QByteArray("1.0-old"));
}

void TestReport::logsTheAnswer_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("echoLine"); // the writeDebug copy, logged by the window

    // body is what the server sends, text the decoded answer, logLine the reply handler's quoted
    // log line, echoLine the window's log of the writeDebug text.
    QTest::newRow("JSON") << QByteArray("{\"code\":0,\"msg\":\"\xe6\x88\x90\xe5\x8a\x9f\"}")
                          << QString::fromUtf8("{\"code\":0,\"msg\":\"成功\"}")
                          << QString::fromUtf8("请求服务器结果: \"{\\\"code\\\":0,\\\"msg\\\":\\\"成功\\\"}\"")
                          << QString::fromUtf8("\"请求服务器结果:{\\\"code\\\":0,\\\"msg\\\":\\\"成功\\\"}\"");
    QTest::newRow("not JSON") << QByteArray("ok") << "ok"
                              << QString::fromUtf8("请求服务器结果: \"ok\"")
                              << QString::fromUtf8("\"请求服务器结果:ok\"");
    QTest::newRow("empty") << QByteArray() << ""
                           << QString::fromUtf8("请求服务器结果: \"\"")
                           << QString::fromUtf8("\"请求服务器结果:\"");
    // Seven bytes with a zero byte at index 3: the text, and both log lines, stop before it.
    QTest::newRow("zero byte") << QByteArray("abc\0def", 7) << "abc"
                               << QString::fromUtf8("请求服务器结果: \"abc\"")
                               << QString::fromUtf8("\"请求服务器结果:abc\"");
}

void TestReport::logsTheAnswer()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(QString, logLine);
    QFETCH(QString, echoLine);

    server.setReply(200, body);
    auto window = failedWindow("2.1", networkFailure);
    QSignalSpy debug(window.get(), &NewMainWindow::writeDebug);
    QVERIFY(window->reportOnce());
    QVERIFY(waitForReplies(1));

    // Both lines, in this order, and no other request line.
    QCOMPARE(log->messages().filter(QString::fromUtf8("请求")), QStringList({logLine, echoLine}));
    QCOMPARE(debug.count(), 1);
    // writeDebug carries the label followed directly by the answer text.
    QCOMPARE(debug.first().first().toString(), QString::fromUtf8("请求服务器结果:") + text);
}

void TestReport::sameFailureWhileInFlight()
{
    // The server holds the reply to the request with err_code 2.1 until release("2.1").
    server.setReply(200, "{}", {"2.1"});
    auto window = failedWindow("2.1", networkFailure);
    QVERIFY(window->reportOnce());
    // Waits until the first request has reached the server.
    QTRY_COMPARE(server.requests().size(), 1);

    // Shown again before the server answered: its report is on the way.
    QVERIFY(!window->reportOnce());
    server.release("2.1");
    QVERIFY(waitForReplies(1));
    QCOMPARE(marker(), QString("2.1-" + networkFailure).toUtf8());
    // The refused call sent nothing.
    expectNothingSentSince(1);
}

void TestReport::olderReplyNeverReplacesNewerKey()
{
    // The first report's answer is held back until the second one's is in.
    server.setReply(200, "{}", {"2.1"});
    auto window = failedWindow("2.1", networkFailure);
    QVERIFY(window->reportOnce());
    QTRY_COMPARE(server.requests().size(), 1);
    // The same window now shows another failure.
    window->errCode = "3.3";
    window->errMessage = setupFailure;
    QVERIFY(window->reportOnce());
    // The single reply handled is the 3.3 one; the 2.1 reply is still held.
    QVERIFY(waitForReplies(1));
    const QByteArray newer = QString("3.3-" + setupFailure).toUtf8();
    QCOMPARE(marker(), newer);

    server.release("2.1");
    QVERIFY(waitForReplies(2));
    QCOMPARE(server.requests().size(), 2);
    // The older answer, handled last, must not put its key back.
    QCOMPARE(marker(), newer);
}

void TestReport::unansweredRequestCountsAsNotDelivered()
{
    setReportTimeLimit(1000);
    // The reply is held past the 1 s limit, so the request ends as an error.
    server.setReply(200, "{}", {"2.1"}); // held beyond the time limit
    auto window = failedWindow("2.1", networkFailure);
    QVERIFY(window->reportOnce());
    QVERIFY(waitForReplies(1));
    const QStringList errors = log->messages().filter(QString::fromUtf8("请求错误: \""));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(marker(), QByteArray("<missing>"));

    // Not delivered, so no longer on its way: the same failure goes out again.
    QVERIFY(window->reportOnce());
    QTRY_COMPARE(server.requests().size(), 2);
}

void TestReport::machineCodeOncePerProcess()
{
    auto first = failedWindow("2.1", networkFailure);
    QVERIFY(first->reportOnce());
    QVERIFY(waitForReplies(1));
    auto second = failedWindow("3.3", setupFailure);
    QVERIFY(second->reportOnce());
    QVERIFY(waitForReplies(2));

    // Four queries in total across two reports: the code is computed once and reused.
    QCOMPARE(wmicCalls(), QStringList({"baseboard", "diskdrive", "nic", "cpu"}));
    for (const ReportServer::Request &r : server.requests())
        QCOMPARE(r.value("machine_code"), knownMachineCode);
}

void TestReport::slowWmicNeverBlocksTheWindow()
{
    const QString slow = tools.filePath("slow");
    // The tools folder outlives each test, so files left by an earlier run of this test must go.
    QFile::remove(slow + "/gate");
    QFile::remove(slow + "/done");
    qputenv(platform::standin::toolsVar, slow.toUtf8());
    auto window = failedWindow("2.1", networkFailure);
    window->show();

    // The failure as the flow shows it: the window's slot runs the report gate.
    emit window->updateUI(0, QString::fromUtf8("手动处理！"), 2, networkFailure);
    // Back on the window's thread while the first query still waits: no
    // query has answered yet, and the window keeps handling its events.
    QVERIFY2(!QFile::exists(slow + "/done"), "a wmic query ran on the window's thread");
    bool ticked = false;
    QTimer::singleShot(50, [&ticked] { ticked = true; });
    // The timer firing shows the window's event loop keeps running while the queries wait.
    QTRY_VERIFY(ticked);
    // Nothing is sent until the machine code is ready.
    QCOMPARE(server.requests().size(), 0);

    // Creating the gate lets every waiting query answer.
    QFile gate(slow + "/gate");
    QVERIFY(gate.open(QIODevice::WriteOnly));
    gate.close();
    QVERIFY(waitForReplies(1));
    const QList<ReportServer::Request> requests = server.requests();
    QCOMPARE(requests.size(), 1);
    // Despite the wait, the report carries the full machine code.
    QCOMPARE(requests.first().value("machine_code"), knownMachineCode);
    QCOMPARE(requests.first().value("err_code"), QByteArray("2.1"));
}

// Creates an application object, which the window and the waits that spin its event loop need.
QTEST_MAIN(TestReport)
#include "tst_report.moc"
