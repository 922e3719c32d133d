// Reachability of one server: ping, the override file and the TCP fallback,
// against servers on 127.0.0.1.
#include "flow/checkrules.h"
#include "flowfixture.h"
#include "window/newmainwindow.h"

#include <QTcpServer>
#include <QtTest>

#include <thread>

class TestNetwork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void pingReplied_data();
    void pingReplied();

    void hostAnsweringPing();
    void tcpFallback_data();
    void tcpFallback();
    void nothingListening();
    void overrideFile_data();
    void overrideFile();

private:
    // Checks on a worker thread, as the run does.
    bool checkOnWorker(const QString &host)
    {
        bool reachable = false;
        // The lambda captures `reachable` by reference, so the join must come before the read;
        // without it the return could race the worker's write.
        std::thread worker([&] { reachable = window->checkNetwork(host); });
        worker.join();
        return reachable;
    }

    // Each case resets it in init(), so files written by one case do not reach the next.
    std::unique_ptr<FlowScratch> scratch;
    std::unique_ptr<NewMainWindow> window;
    // Stands at the port checkNetwork tries when it falls back to TCP, so waitForNewConnection
    // shows whether that fallback ran.
    QTcpServer server;
};

void TestNetwork::initTestCase()
{
    scratch = std::make_unique<FlowScratch>();
    window = std::make_unique<NewMainWindow>();
    // The default port is checked once, before it is moved to this server's port.
    QCOMPARE(window->networkCheckPort, quint16(80));
    // Port 0 lets the system pick a free port on 127.0.0.1.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    window->networkCheckPort = server.serverPort();
}

void TestNetwork::init()
{
    scratch->reset();
    // Cases set this variable to pick the ping program, for example a missing path or echo, so it
    // is cleared and each case starts with the real ping.
    qunsetenv(platform::standin::pingVar);
    // Drains connections left by earlier cases, so a later waitForNewConnection sees only
    // connections made in the current case.
    while (server.hasPendingConnections())
        delete server.nextPendingConnection();
}

void TestNetwork::pingReplied_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<bool>("replied");

    QTest::newRow("Windows reply")
        << QByteArray("Reply from 10.1.2.3: bytes=32 time=12ms TTL=54\r\n") << "TTL" << true;
    // A Chinese Windows answers in its code page, GBK: "来自 10.1.2.3 的回复: 字节=32 时间=12ms TTL=54".
    QTest::newRow("Windows reply, Chinese (GBK)")
        << QByteArray("\xc0\xb4\xd7\xd4 10.1.2.3 \xb5\xc4\xbb\xd8\xb8\xb4: \xd7\xd6\xbd\xda=32 "
                      "\xca\xb1\xbc\xe4=12ms TTL=54\r\n")
        << "TTL" << true;
    // "请求超时。" (request timed out) in GBK: no reply.
    QTest::newRow("Windows timeout, Chinese (GBK)") << QByteArray("\xc7\xeb\xc7\xf3\xb3\xac\xca\xb1\xa1\xa3\r\n")
                                                   << "TTL" << false;
    QTest::newRow("Windows timeout") << QByteArray("Request timed out.\r\n") << "TTL" << false;
    // This is the same line as "Linux reply", but the marker is "TTL", so the match must be
    // case-sensitive for the result to be false.
    QTest::newRow("only the lower-case form")
        << QByteArray("64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.1 ms\n") << "TTL" << false;
    QTest::newRow("Linux reply")
        << QByteArray("64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.1 ms\n") << "ttl=" << true;
    QTest::newRow("Linux, no reply")
        << QByteArray("1 packets transmitted, 0 received, 100% packet loss\n") << "ttl=" << false;
    QTest::newRow("no output") << QByteArray() << "TTL" << false;
}

void TestNetwork::pingReplied()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, marker);
    QFETCH(bool, replied);
    QCOMPARE(::pingReplied(output, marker), replied);
}

void TestNetwork::hostAnsweringPing()
{
    QProcess ping;
    // Sends one packet and waits one second, using Linux ping options; the case is skipped where
    // that cannot reach 127.0.0.1.
    ping.start(QStringLiteral("ping"), { "-c", "1", "-W", "1", "127.0.0.1" });
    if (!ping.waitForFinished(3000) || ping.exitCode() != 0)
        QSKIP("this machine's ping cannot reach 127.0.0.1");

    QVERIFY(checkOnWorker(QStringLiteral("127.0.0.1")));
    // Decided by the ping: no TCP connection was made.
    QVERIFY(!server.waitForNewConnection(200));
}

void TestNetwork::tcpFallback_data()
{
    QTest::addColumn<QString>("ping");
    QTest::addColumn<QString>("host");

    const QString missing = QStringLiteral("/nonexistent/ping");
    // echo starts and exits, but it prints only its arguments, never the marker, so the run sees a
    // ping with no reply.
    const QString echo = QStandardPaths::findExecutable(QStringLiteral("echo"));
    QTest::newRow("ping cannot start, address") << missing << "127.0.0.1";
    QTest::newRow("ping without reply, address") << echo << "127.0.0.1";
    QTest::newRow("ping without reply, name") << echo << "localhost";
}

void TestNetwork::tcpFallback()
{
    QFETCH(QString, ping);
    QFETCH(QString, host);
    qputenv(platform::standin::pingVar, ping.toUtf8());

    // The reply must come through the TCP fallback, which the next line confirms by the connection
    // reaching the server.
    QVERIFY(checkOnWorker(host));
    QVERIFY(server.waitForNewConnection(1000));
}

void TestNetwork::nothingListening()
{
    qputenv(platform::standin::pingVar, "/nonexistent/ping");
    // Takes a free port and then closes it, so a connection to that port is refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();

    // The port is restored before QVERIFY, because a failing check returns early and would leave
    // later cases pointed at the closed port.
    const quint16 saved = window->networkCheckPort;
    window->networkCheckPort = port;
    const bool reachable = window->checkNetwork(QStringLiteral("127.0.0.1"));
    window->networkCheckPort = saved;
    QVERIFY(!reachable);
}

void TestNetwork::overrideFile_data()
{
    QTest::addColumn<bool>("skipFile");
    QTest::newRow("override file present") << true;
    QTest::newRow("no override file") << false;
}

void TestNetwork::overrideFile()
{
    QFETCH(bool, skipFile);
    qputenv(platform::standin::pingVar, "/nonexistent/ping");
    // An empty file is written, since only its existence counts.
    if (skipFile)
        scratch->writeFile(scratch->temp() + "/skip.txt", QByteArray()); // only its existence counts

    // The .invalid name cannot resolve and ping cannot start, so the only way to get true is the
    // skip file, and neither outcome opens a TCP connection.
    QCOMPARE(window->checkNetwork(QStringLiteral("no-such-host.invalid")), skipFile);
    QVERIFY(!server.waitForNewConnection(100));
}

QTEST_MAIN(TestNetwork)
#include "tst_flow_network.moc"
