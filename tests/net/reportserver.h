// A real HTTPS server on 127.0.0.1 for the report tests: report_server.py
// makes its own CA and certificate with openssl, parses every multipart body
// with Python's email package and tells us what crossed the wire.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <utility>

class ReportServer
{
public:
    // One part of a multipart body as the server parsed it; value holds the raw bytes decoded from
    // hex.
    struct Field {
        QString name;
        QString disposition;
        QStringList headers;
        QByteArray value;
    };
    struct Request {
        QString method;
        QString path;
        QString contentType;
        bool multipart = false;
        QList<Field> fields;

        // Returns the first field with that name, or an empty array when none matches, so an
        // absent field and an empty field look alike.
        QByteArray value(const QString &name) const
        {
            for (const Field &f : fields)
                if (f.name == name)
                    return f.value;
            return QByteArray();
        }
    };

    ReportServer()
    {
        // Parses output as it arrives while an event loop runs; because readOutput buffers partial
        // lines, its direct calls elsewhere do not clash with this one.
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
    }
    ~ReportServer() { stop(); }

    // Starts the server and waits until it listens; returns what went wrong.
    QString start()
    {
        // Any failure returns a non-empty message; an empty result means the server announced its
        // port.
        if (!QFile::exists(QStringLiteral(ORLEN_TEST_PYTHON3)))
            return QStringLiteral("python3 not found (install the python3 package)");
        if (!QFile::exists(QStringLiteral(ORLEN_TEST_OPENSSL)))
            return QStringLiteral("openssl not found (install the openssl package)");
        if (!dir.isValid())
            return QStringLiteral("no scratch folder");
        process.setProcessChannelMode(QProcess::SeparateChannels);
        // The script gets the scratch folder and the openssl path as its arguments.
        process.start(QStringLiteral(ORLEN_TEST_PYTHON3),
                      {QStringLiteral(ORLEN_TEST_SERVER_SCRIPT), dir.path(),
                       QStringLiteral(ORLEN_TEST_OPENSSL)});
        if (!process.waitForStarted(10000))
            return QStringLiteral("python3 did not start: ") + process.errorString();
        QElapsedTimer timer;
        timer.start();
        // Waits up to 30 s, in 200 ms steps, for the ready line that sets port. A server that
        // exits early reports its stderr instead.
        while (port == 0 && timer.elapsed() < 30000) {
            if (process.state() != QProcess::Running)
                return QStringLiteral("server ended: ")
                       + QString::fromUtf8(process.readAllStandardError());
            process.waitForReadyRead(200);
            readOutput();
        }
        return port ? QString() : QStringLiteral("server did not get ready");
    }

    void stop()
    {
        // Does nothing when the server never started or is already gone, so the destructor may
        // always call it.
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(5000);
    }

    // Lets only this process trust the server's CA.
    void trustCa() const
    {
        // Changes the process-wide default, so every later connection that uses the default trusts
        // the CA. caPath is known only once start has seen the ready line.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(caPath);
        QSslConfiguration::setDefaultConfiguration(config);
    }

    QString url(const QString &path = QStringLiteral(
                    "/api/buryingpoint/recordErrlogByCheckapp")) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(path);
    }

    // The answer to the following requests. Requests with one of the held
    // error codes get it only once the code is released.
    void setReply(int status, const QByteArray &body, const QStringList &held = {})
    {
        // When holds are given, old release files, release-all included, are deleted first so they
        // cannot free the new holds at once.
        if (!held.isEmpty())
            for (const QString &name : QDir(dir.path()).entryList({QStringLiteral("release-*")}, QDir::Files))
                QFile::remove(dir.filePath(name));
        // The body travels as hex so any bytes survive JSON; reply.json in the scratch folder
        // holds the answer for the requests that follow.
        QJsonObject reply{{"status", status},
                          {"body_hex", QString::fromLatin1(body.toHex())},
                          {"hold", QJsonArray::fromStringList(held)}};
        QFile file(dir.filePath(QStringLiteral("reply.json")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    }

    // Lets the held requests with this error code have their answer.
    void release(const QString &code)
    {
        // The file name is release- plus the hex of the code's UTF-8, so any code gives a valid
        // name. For example, "2.1" gives release-322e31.
        QFile file(dir.filePath(QStringLiteral("release-") + QString::fromLatin1(code.toUtf8().toHex())));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Ends every hold, until holds are set again.
    void releaseAll()
    {
        QFile file(dir.filePath(QStringLiteral("release-all")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    QList<Request> requests()
    {
        // Drains unread output first, so requests the server has already reported are included.
        readOutput();
        return received;
    }
    void clearRequests()
    {
        readOutput();
        received.clear();
    }

    // A local URL where nothing listens.
    static QString deadUrl()
    {
        // Port 0 lets the system pick a free port; closing the probe leaves nothing listening on
        // it.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 free = probe.serverPort();
        probe.close();
        return QStringLiteral("https://127.0.0.1:%1/api/buryingpoint/recordErrlogByCheckapp")
            .arg(free);
    }

private:
    void readOutput()
    {
        // pending keeps a partial line until its newline arrives; each complete line is one JSON
        // object.
        pending += process.readAllStandardOutput();
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            // A line that is not a JSON object parses to an empty object and matches neither key,
            // so it is skipped.
            const QJsonObject line = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            if (line.contains("ready")) {
                port = line.value("ready").toInt();
                caPath = line.value("ca").toString();
            } else if (line.contains("request")) {
                received << toRequest(line.value("request").toObject());
            }
        }
    }

    static Request toRequest(const QJsonObject &o)
    {
        Request r;
        r.method = o.value("method").toString();
        r.path = o.value("path").toString();
        r.contentType = o.value("content_type").toString();
        // multipart is true only when the server sent a fields array.
        r.multipart = o.value("fields").isArray();
        for (const QJsonValue &v : o.value("fields").toArray()) {
            const QJsonObject f = v.toObject();
            Field field;
            field.name = f.value("name").toString();
            field.disposition = f.value("disposition").toString();
            for (const QJsonValue &h : f.value("headers").toArray())
                field.headers << h.toString();
            field.value = QByteArray::fromHex(f.value("value_hex").toString().toLatin1());
            r.fields << field;
        }
        return r;
    }

    QProcess process;
    QTemporaryDir dir;
    QByteArray pending;
    QList<Request> received;
    // Stays 0 until the ready line arrives; start and the error messages depend on that.
    int port = 0;
    QString caPath;
};
