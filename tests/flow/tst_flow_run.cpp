// The run's restart gate (the marker, the last boot time, the click that
// refuses or proceeds) and the error fields workers write while the main
// thread reads them.
#include "flowfixture.h"
#include "logcapture.h"
#include "plantedpipe.h"
#include "window/newmainwindow.h"

#include "platform/platform.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {
const QString markerFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
}

class TestFlowRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void lastBootTime_data();
    void lastBootTime();
    void readRestartTime_data();
    void readRestartTime();
    void writeRestartTime();
    void writeRestartTimeReplacesWhatIsPlanted_data();
    void writeRestartTimeReplacesWhatIsPlanted();
    void writeRestartTimeWithoutFolder();
    void restartGate_data();
    void restartGate();
    void errorFieldsReadWhileWritten();

private:
    QString marker() const { return scratch->drive() + "ProgramData/time.ini"; }

    std::unique_ptr<FlowScratch> scratch;
    std::unique_ptr<NewMainWindow> window;
};

void TestFlowRun::initTestCase()
{
    scratch = std::make_unique<FlowScratch>();
    window = std::make_unique<NewMainWindow>();
    // The gate alone: notices are recorded, not shown, and a run that gets
    // past the gate stops after the release.
    QVERIFY(disconnect(window.get(), &NewMainWindow::accepData, window.get(), &NewMainWindow::onAccepData));
    QVERIFY(disconnect(window.get(), &NewMainWindow::copyFileOver, window.get(), &NewMainWindow::onCopyFileOver));
}

void TestFlowRun::init()
{
    scratch->reset();
    QVERIFY(QDir().mkpath(scratch->drive() + "ProgramData"));
    qunsetenv(platform::standin::uptimeVar);
}

void TestFlowRun::cleanupTestCase()
{
    qunsetenv(platform::standin::uptimeVar);
    window.reset();
    scratch.reset();
}

void TestFlowRun::lastBootTime_data()
{
    QTest::addColumn<QByteArray>("uptime");
    QTest::addColumn<qint64>("secondsAgo"); // -1: invalid

    QTest::newRow("no counter") << QByteArray("0") << qint64(-1);
    QTest::newRow("five seconds") << QByteArray("5000") << qint64(5);
    QTest::newRow("a day") << QByteArray("86400000") << qint64(86400);
}

void TestFlowRun::lastBootTime()
{
    QFETCH(QByteArray, uptime);
    QFETCH(qint64, secondsAgo);
    qputenv(platform::standin::uptimeVar, uptime);
    const QDateTime boot = window->lastBootTime();
    QCOMPARE(boot.isValid(), secondsAgo >= 0);
    if (secondsAgo >= 0)
        QVERIFY(qAbs(boot.secsTo(QDateTime::currentDateTime()) - secondsAgo) <= 2);
}

void TestFlowRun::readRestartTime_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected"); // "boot": the last boot; "": invalid

    QTest::newRow("missing") << QByteArray("missing") << "boot";
    QTest::newRow("a time") << QByteArray("2020-01-02 03:04:05") << "2020-01-02 03:04:05";
    QTest::newRow("a time, then more lines") << QByteArray("2020-01-02 03:04:05\r\nmore") << "2020-01-02 03:04:05";
    QTest::newRow("not a time") << QByteArray("yesterday") << "";
    QTest::newRow("empty") << QByteArray() << "";
    // No run wrote it: a time still to come would refuse every run for good.
    QTest::newRow("in the future") << QByteArray("%now+3600") << "boot";
}

void TestFlowRun::readRestartTime()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    qputenv(platform::standin::uptimeVar, "60000");
    const bool future = content == "%now+3600";
    if (future)
        content = QDateTime::currentDateTime().addSecs(3600).toString(markerFormat).toUtf8();
    if (content != "missing")
        scratch->writeFile(marker(), content);

    LogCapture log;
    const QDateTime read = window->readRestartTime(marker());
    if (expected == QLatin1String("boot"))
        QVERIFY(qAbs(read.secsTo(window->lastBootTime())) <= 1);
    else
        QCOMPARE(read, QDateTime::fromString(expected, markerFormat)); // both invalid when empty
    const QStringList futureLines { QString::fromUtf8("重启标记时间晚于当前时间，视为无效: \"%1\"").arg(QString::fromUtf8(content)) };
    QCOMPARE(log.messages(), future ? futureLines : QStringList());
}

void TestFlowRun::writeRestartTime()
{
    scratch->writeFile(marker(), "2000-01-01 00:00:00 and a much longer line than the new one");
    window->writeRestartTime();
    const QByteArray written = scratch->readFile(marker());
    const QDateTime time = QDateTime::fromString(QString::fromUtf8(written), markerFormat);
    QVERIFY2(time.isValid(), written.constData());
    QVERIFY(qAbs(time.secsTo(QDateTime::currentDateTime())) <= 2);
}

void TestFlowRun::writeRestartTimeReplacesWhatIsPlanted_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("link") << "link";
    QTest::newRow("folder") << "folder";
    QTest::newRow("pipe") << "pipe";
}

void TestFlowRun::writeRestartTimeReplacesWhatIsPlanted()
{
    // Anyone may plant something at the marker's place; it must not carry the
    // elevated write anywhere, nor keep the marker from being written.
    QFETCH(QString, planted);
    const QString victim = scratch->temp() + "/victim.txt";
    scratch->writeFile(victim, "precious");
    std::unique_ptr<PlantedPipe> pipe;
    if (planted == "link")
        QVERIFY(QFile::link(victim, marker()));
    else if (planted == "folder")
        QVERIFY(QDir().mkpath(marker() + "/inner"));
    else
        QVERIFY((pipe = std::make_unique<PlantedPipe>(marker()))->made());
    window->writeRestartTime();
    if (pipe)
        pipe->stop();
    QCOMPARE(scratch->readFile(victim), QByteArray("precious"));
    QVERIFY(QFileInfo(marker()).isFile() && !QFileInfo(marker()).isSymLink());
    QVERIFY(QDateTime::fromString(QString::fromUtf8(scratch->readFile(marker())), markerFormat).isValid());
    QVERIFY(!openToOthers(marker()));
}

void TestFlowRun::writeRestartTimeWithoutFolder()
{
    QVERIFY(QDir(scratch->drive() + "ProgramData").removeRecursively());
    window->writeRestartTime();
    QVERIFY(!QFileInfo::exists(scratch->drive() + "ProgramData"));
}

void TestFlowRun::restartGate_data()
{
    QTest::addColumn<QByteArray>("uptime");
    QTest::addColumn<QString>("content"); // "": no marker; "%boot+N" / "%now-N": seconds from then
    QTest::addColumn<bool>("refused");

    QTest::newRow("no marker") << QByteArray("3600000") << "" << false;
    QTest::newRow("patched after the boot") << QByteArray("3600000") << "%now-10" << true;
    QTest::newRow("patched seconds after the boot") << QByteArray("3600000") << "%boot+3" << true;
    QTest::newRow("patched in the boot's second") << QByteArray("3600000") << "%boot+0" << false;
    QTest::newRow("patched before the boot") << QByteArray("60000") << "%now-3600" << false;
    QTest::newRow("marker does not parse") << QByteArray("3600000") << "soon" << false;
    QTest::newRow("no uptime counter") << QByteArray("0") << "%now-10" << false;
    // Planted by a user: none of these can come from a run.
    QTest::newRow("marker in the future") << QByteArray("3600000") << "%now+600" << false;
    QTest::newRow("a folder at the marker") << QByteArray("3600000") << "<folder>" << false;
    QTest::newRow("a pipe at the marker") << QByteArray("3600000") << "<pipe>" << false;
}

void TestFlowRun::restartGate()
{
    QFETCH(QByteArray, uptime);
    QFETCH(QString, content);
    QFETCH(bool, refused);
    qputenv(platform::standin::uptimeVar, uptime);

    std::unique_ptr<PlantedPipe> pipe;
    if (content == "<folder>") {
        QVERIFY(QDir().mkpath(marker() + "/inner"));
    } else if (content == "<pipe>") {
        QVERIFY((pipe = std::make_unique<PlantedPipe>(marker()))->made());
    } else if (!content.isEmpty()) {
        const QDateTime now = QDateTime::currentDateTime();
        QString text = content;
        if (content.startsWith(QLatin1String("%now-")))
            text = now.addSecs(-content.mid(5).toInt()).toString(markerFormat);
        if (content.startsWith(QLatin1String("%now+")))
            text = now.addSecs(content.mid(5).toInt()).toString(markerFormat);
        if (content.startsWith(QLatin1String("%boot+"))) {
            const QDateTime boot = now.addMSecs(-uptime.toLongLong());
            text = boot.addSecs(content.mid(6).toInt()).toString(markerFormat);
        }
        scratch->writeFile(marker(), text.toUtf8());
    }

    auto *button = window->findChild<QPushButton *>(QStringLiteral("btn_check"));
    button->setEnabled(true);
    window->errCode = QStringLiteral("2.1");
    QSignalSpy notices(window.get(), &NewMainWindow::accepData);
    QSignalSpy rows(window.get(), &NewMainWindow::updateUI);
    // The release worker emits from its thread; counted on this one.
    int released = 0;
    QMetaObject::Connection counting =
        connect(window.get(), &NewMainWindow::copyFileOver, this, [&released] { ++released; });
    auto stopCounting = qScopeGuard([&] { disconnect(counting); });
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(button, Qt::LeftButton);
    // The click never waits on what stands at the marker.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    if (pipe)
        pipe->stop();

    if (refused) {
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QString::fromUtf8("务必重启电脑！"));
        // Nothing else changes.
        QCOMPARE(rows.size(), 0);
        QVERIFY(button->isEnabled());
        QCOMPARE(window->errCode, QStringLiteral("2.1"));
        QVERIFY(QFileInfo::exists(marker()));
        // Nor does a worker start: once the marker is gone a click gets
        // through, and its release is the only one.
        QVERIFY(QFile::remove(marker()));
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(released > 0, 20000);
        QCOMPARE(log.messages().count(QStringLiteral("开始释放文件")), 1);
        return;
    }
    QCOMPARE(notices.size(), 0);
    QVERIFY(!button->isEnabled());
    QCOMPARE(window->errCode, QString());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().at(2).toInt(), 1);
    QVERIFY(log.contains(QStringLiteral("删除文件: \"%1\" 结果: %2").arg(marker(), content.isEmpty() ? "false" : "true")));
    QVERIFY(!QFileInfo::exists(marker()) && !QFileInfo(marker()).isSymLink());
    // The release worker runs; wait for it before the next case.
    QTRY_COMPARE_WITH_TIMEOUT(released, 1, 20000);
    QVERIFY(log.contains(QStringLiteral("开始释放文件")));
}

void TestFlowRun::errorFieldsReadWhileWritten()
{
    // A worker sets the fields while the main thread reads them (as a press on
    // the network row reads errCode at any moment): every read is one of the
    // values written, never a mix or a crash.
    const QString a = QString(300, QLatin1Char('a'));
    const QString b = QString(500, QLatin1Char('b'));
    window->errCode = a;
    window->errMessage = a;
    std::atomic<bool> stop { false };
    std::thread worker([&] {
        // Fresh strings: each write frees the value it replaces.
        for (int i = 0; !stop; ++i) {
            const QString &x = (i & 1) ? a : b, &y = (i & 1) ? b : a;
            window->errCode = QString(x.unicode(), x.size());
            window->errMessage = QString(y.unicode(), y.size());
        }
    });
    int bad = 0;
    for (int i = 0; i < 200000; ++i) {
        const QString code = window->errCode;
        const QString message = window->errMessage;
        bad += (code != a && code != b) + (message != a && message != b);
    }
    stop = true;
    worker.join();
    QCOMPARE(bad, 0);
}

QTEST_MAIN(TestFlowRun)
#include "tst_flow_run.moc"
