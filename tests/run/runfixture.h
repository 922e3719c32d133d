// The whole run inside the test process: the installer's window built from
// the program's own code, on a scratch machine (flowfixture.h), with its
// payload registered at run time (the demo payload or a variant of it), and
// everything the run shows or sends recorded: every step report, the notice
// boxes (answered with OK), the links handed to the browser and the error
// reports (received by a local HTTP server).
#pragma once

#include "flowfixture.h"
#include "net/report.h"
#include "window/newmainwindow.h"

#include "platform/platform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QResource>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <memory>

// The five payload files of the demo payload, by resource name.
inline QMap<QString, QString> demoPayload()
{
    QMap<QString, QString> files;
    for (const char *name : { "donet.exe", "webnet4.5.2.exe", "KB2533623.cab", "tavu.7z", "InstallPatch.exe" })
        files.insert(QString::fromLatin1(name), QStringLiteral(ORLEN_DEMO_PAYLOAD "/") + QLatin1String(name));
    return files;
}

// A payload set compiled with rcc at run time and registered under ":/", as
// the program's own set is at start-up. One at a time.
class RegisteredPayload
{
public:
    explicit RegisteredPayload(const QMap<QString, QString> &files, const QString &folder)
    {
        QString qrc = QStringLiteral("<RCC><qresource prefix=\"/\">\n");
        for (auto it = files.begin(); it != files.end(); ++it)
            qrc += QStringLiteral("<file alias=\"%1\">%2</file>\n").arg(it.key(), it.value());
        qrc += QStringLiteral("</qresource></RCC>\n");
        const QString qrcPath = folder + QStringLiteral("/payload.qrc");
        QFile out(qrcPath);
        if (!out.open(QIODevice::WriteOnly) || out.write(qrc.toUtf8()) < 0)
            return;
        out.close();
        rcc = folder + QStringLiteral("/payload.rcc");
        const int code = QProcess::execute(QStringLiteral(ORLEN_RCC),
                                           { QStringLiteral("-binary"), QStringLiteral("-no-compress"), qrcPath,
                                             QStringLiteral("-o"), rcc });
        registered = code == 0 && QResource::registerResource(rcc);
    }
    ~RegisteredPayload()
    {
        if (registered)
            QResource::unregisterResource(rcc);
    }
    bool registered = false;

private:
    QString rcc;
};

// Takes the error reports: answers every POST with 200 and keeps its body.
class ReportServer : public QObject
{
public:
    ReportServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        });
    }
    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/api/buryingpoint/recordErrlogByCheckapp").arg(server.serverPort());
    }
    // The value of one form field of a report body.
    static QString field(const QByteArray &body, const QString &name)
    {
        const QByteArray head = "name=\"" + name.toUtf8() + "\"\r\n\r\n";
        const int start = body.indexOf(head);
        if (start < 0)
            return QStringLiteral("<missing>");
        const int from = start + head.size();
        return QString::fromUtf8(body.mid(from, body.indexOf("\r\n--", from) - from));
    }
    QList<QByteArray> bodies;

private:
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = pending[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end).toLower();
        const int at = head.indexOf("content-length:");
        const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
        if (buffer.size() < end + 4 + length)
            return;
        bodies << buffer.mid(end + 4, length);
        pending.remove(socket);
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        socket->disconnectFromHost();
    }

    QTcpServer server;
    QHash<QTcpSocket *, QByteArray> pending;
};

struct StepReport
{
    int result;
    QString txt;
    int stepnum;
    QString steptxt;
};

// One start of the program: its window, shown, and what it does.
class Run : public QObject
{
    Q_OBJECT

public:
    Run()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        window = std::make_unique<NewMainWindow>();
        // Connected after the window's own slot: a report is on screen when it
        // arrives here.
        connect(window.get(), &NewMainWindow::updateUI, this,
                [this](int result, QString txt, int stepnum, QString steptxt) {
                    reports.append({ result, txt, stepnum, steptxt });
                    if (onReport)
                        onReport(reports.last());
                });
        connect(&boxWatch, &QTimer::timeout, this, [this] { answerBoxes(); });
        boxWatch.start(20);
        window->show();
    }
    ~Run() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    void click() { QTest::mouseClick(button(), Qt::LeftButton); }

    QPushButton *button() const { return window->findChild<QPushButton *>(QStringLiteral("btn_check")); }
    QLabel *label(const char *name) const { return window->findChild<QLabel *>(QString::fromLatin1(name)); }
    QString text(const char *name) const { return label(name)->text(); }

    // The state texts of the three rows and the detail texts of rows 2 and 3.
    QStringList rows() const
    {
        return { text("lbl_sys"), text("lbl_network"), text("label_txt_network"), text("lbl_frame"),
                 text("label_txt_frame") };
    }

    bool failedOn(int row) const
    {
        return !reports.isEmpty() && reports.last().result == 0 && reports.last().stepnum == row;
    }

    QList<StepReport> reportsFor(int row) const
    {
        QList<StepReport> list;
        for (const StepReport &r : reports)
            if (r.stepnum == row)
                list << r;
        return list;
    }

    void grab(const QString &name) const
    {
        QDir().mkpath(QStringLiteral(ORLEN_SCREENSHOT_DIR));
        window->grab().save(QStringLiteral(ORLEN_SCREENSHOT_DIR "/") + name);
    }

    Q_INVOKABLE void open(const QUrl &url) { urls << url.toString(); }

    std::unique_ptr<NewMainWindow> window;
    QList<StepReport> reports;
    std::function<void(const StepReport &)> onReport;
    QStringList boxes;
    QStringList urls;

private:
    void answerBoxes()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->parentWidget() == window.get() && box->isVisible()
                && !box->property("answered").toBool()) {
                box->setProperty("answered", true);
                boxes << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        }
    }

    QTimer boxWatch;
};

// Ends the setup programs a run started (only those under the scratch folder,
// where the lookup is confined).
inline void endSetupPrograms()
{
    endProcessesNamed(QStringLiteral("Setup.exe"), QString::fromLocal8Bit(qgetenv(platform::standin::processDirVar)));
}
