// httploader against a real HTTPS server: what goes over the wire, and what
// reaches the receiver.
#include "net/httploader.h"

#include "logcapture.h"
#include "reportserver.h"

#include <QNetworkReply>
#include <QtTest>

// A receiver with every slot the loader connects by name.
class Receiver : public QObject
{
    Q_OBJECT

public:
    // One entry per finished reply, in order; tests wait on its size.
    QList<QNetworkReply::NetworkError> errors;
    int replyFinished = 0;
    bool uploadCompleted = false;

public slots:
    void onNetworkFinished(QNetworkReply *rep)
    {
        errors << rep->error();
        // deleteLater frees the reply once control returns to the event loop, after this slot has
        // used it.
        rep->deleteLater();
    }
    void onReplyFinished() { ++replyFinished; }
    void onUploadProgress(qint64 sent, qint64 total)
    {
        // total is -1 when the size is unknown, so only a complete upload of known size sets the
        // flag.
        if (total > 0 && sent == total)
            uploadCompleted = true;
    }
};

// The installer window's shape: only onNetworkFinished.
class BareReceiver : public QObject
{
    Q_OBJECT

public:
    QList<QNetworkReply::NetworkError> errors;

public slots:
    void onNetworkFinished(QNetworkReply *rep)
    {
        errors << rep->error();
        rep->deleteLater();
    }
};

class TestHttpLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void postsTheFormAsSent();
    void failuresReachTheReceiver_data();
    void failuresReachTheReceiver();

private:
    ReportServer server;
    // The default SSL configuration from before the test CA was added; trusting holds the one
    // after.
    QSslConfiguration systemOnly;
    QSslConfiguration trusting;
};

void TestHttpLoader::initTestCase()
{
    const QString problem = server.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Captured before trustCa, so systemOnly lacks the test CA; swapping these lines would make
    // both configurations trust it.
    systemOnly = QSslConfiguration::defaultConfiguration();
    server.trustCa();
    trusting = QSslConfiguration::defaultConfiguration();
}

void TestHttpLoader::init()
{
    server.clearRequests();
    server.setReply(200, "{}");
    // Each test starts with no recorded requests, a 200 reply, and trust in the server, undoing a
    // row that switched to systemOnly.
    QSslConfiguration::setDefaultConfiguration(trusting);
}

void TestHttpLoader::postsTheFormAsSent()
{
    Receiver receiver;
    httploader loader(server.url(), &receiver);
    // The explicit length 7 keeps the NUL and everything after it. CR LF and 0xff check that the
    // body is neither cut nor altered.
    const QByteArray binary("x\0y\r\nz\xff", 7);
    QVERIFY(loader.addFormField("sys_os", QString::fromUtf8("win10 64位").toUtf8()));
    // An empty value must still arrive as a field of its own.
    QVERIFY(loader.addFormField("net_version", QByteArray()));
    QVERIFY(loader.addFormField("blob", binary));
    QVERIFY(loader.addFormField("err_message", QString::fromUtf8("网络检测不通过！").toUtf8()));
    QVERIFY(loader.post());

    QTRY_COMPARE_WITH_TIMEOUT(receiver.errors.size(), 1, 15000);
    QCOMPARE(receiver.errors.first(), QNetworkReply::NoError);
    QCOMPARE(receiver.replyFinished, 1);
    QVERIFY(receiver.uploadCompleted);

    const QList<ReportServer::Request> requests = server.requests();
    QCOMPARE(requests.size(), 1);
    const ReportServer::Request &r = requests.first();
    QCOMPARE(r.method, QString("POST"));
    QCOMPARE(r.path, QString("/api/buryingpoint/recordErrlogByCheckapp"));
    QVERIFY2(r.contentType.startsWith("multipart/form-data; boundary="), qPrintable(r.contentType));
    QVERIFY(r.multipart);

    const QStringList names{"sys_os", "net_version", "blob", "err_message"};
    // The expected values are written as byte escapes, so each comparison is byte for byte
    // whatever encoding the source file is read in.
    const QList<QByteArray> values{"win10 64\xe4\xbd\x8d", QByteArray(), binary,
                                   "\xe7\xbd\x91\xe7\xbb\x9c\xe6\xa3\x80\xe6\xb5\x8b\xe4\xb8\x8d"
                                   "\xe9\x80\x9a\xe8\xbf\x87\xef\xbc\x81"};
    QCOMPARE(r.fields.size(), names.size());
    // Fields must arrive in the order they were added, each with only a content-disposition header
    // and its bytes unchanged.
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(r.fields[i].name, names[i]);
        QCOMPARE(r.fields[i].disposition, QString("form-data; name=\"%1\"").arg(names[i]));
        QCOMPARE(r.fields[i].headers, QStringList{"content-disposition"});
        QCOMPARE(r.fields[i].value, values[i]);
    }

    // One loader, one request.
    QVERIFY(!loader.post());
}

void TestHttpLoader::failuresReachTheReceiver_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("trustServer");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("error");

    // deadUrl gives a port on which nothing listens.
    QTest::newRow("nothing listens") << ReportServer::deadUrl() << true << 200
                                     << int(QNetworkReply::ConnectionRefusedError);
    // server.url() needs the port set, which holds because QtTest calls data functions after
    // initTestCase.
    QTest::newRow("server not trusted") << server.url() << false << 200
                                        << int(QNetworkReply::SslHandshakeFailedError);
    QTest::newRow("HTTP 500") << server.url() << true << 500
                              << int(QNetworkReply::InternalServerError);
}

void TestHttpLoader::failuresReachTheReceiver()
{
    QFETCH(QString, url);
    QFETCH(bool, trustServer);
    QFETCH(int, status);
    QFETCH(int, error);

    if (!trustServer)
        QSslConfiguration::setDefaultConfiguration(systemOnly);
    server.setReply(status, "{}");

    LogCapture log;
    // BareReceiver has only onNetworkFinished, so the loader finds none of its other slots.
    BareReceiver receiver;
    httploader loader(url, &receiver);
    loader.addFormField("err_code", "2.1");
    QVERIFY(loader.post());
    QTRY_COMPARE_WITH_TIMEOUT(receiver.errors.size(), 1, 15000);
    // The error is compared as an int because the data column stores it as int.
    QCOMPARE(int(receiver.errors.first()), error);

    // Missing optional slots are skipped without a word in the log.
    for (const QString &line : log.messages())
        QVERIFY2(!line.contains("QObject::connect"), qPrintable(line));
}

QTEST_MAIN(TestHttpLoader)
#include "tst_httploader.moc"
