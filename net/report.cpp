// The error report: the gate with its marker file log.ini, the sender and the
// handler of the server's reply.
#include "net/report.h"

#include "flow/housekeeping.h"
#include "flow/systeminfo.h"
#include "net/httploader.h"
#include "window/newmainwindow.h"
#include "window/workingfolder.h"
#include "orlen_config.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QList>
#include <QNetworkReply>
#include <QPointer>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <thread>
#include <utility>

namespace {

// What a reply carries so that the handler knows which report it ends.
constexpr const char *keyProperty = "orlenReportKey";
constexpr const char *numberProperty = "orlenReportNumber";

QString &urlOverride()
{
    static QString url;
    return url;
}

int &timeLimit()
{
    static int milliseconds = 30000;
    return milliseconds;
}

QString markerPath() { return QStringLiteral("%1ProgramData/log.ini").arg(workingFolder()); }

QString reportKey(const QString &code, const QString &message)
{
    return QStringLiteral("%1-%2").arg(code, message);
}

// Replaces the marker's content by the key: UTF-8, no byte-order mark, no line
// end. The folder is not created; when the file cannot be opened the key is
// simply not remembered.
void rememberKey(const QString &key)
{
    // Any user may create files in that folder: never written through a link.
    QFile file(markerPath());
    if (!openAnew(file, QIODevice::Text))
        return;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out.setGenerateByteOrderMark(false);
    out << key;
    out.flush();
    file.close();
}

// The machine code is worked out once per process, on a thread of its own:
// the four wmic runs may take seconds each (up to 30 s), and the hardware does
// not change while the installer runs. Main thread only, except where said.
struct MachineCodeSource {
    struct Waiting {
        QPointer<QObject> context;
        std::function<void(const QString &)> use;
    };
    bool running = false;
    bool known = false;
    QString code;
    int generation = 0; // forgetMachineCode starts over; older answers are dropped
    QList<Waiting> waiting;
    QObject *mainThreadObject = nullptr; // receives the answer; never deleted
};

MachineCodeSource &machineCodeSource()
{
    static MachineCodeSource source;
    return source;
}

void machineCodeFound(int generation, const QString &code)
{
    MachineCodeSource &source = machineCodeSource();
    if (generation != source.generation)
        return;
    source.running = false;
    source.known = true;
    source.code = code;
    const QList<MachineCodeSource::Waiting> waiting = std::exchange(source.waiting, {});
    for (const MachineCodeSource::Waiting &w : waiting)
        if (w.context)
            w.use(code);
}

void startMachineCode()
{
    MachineCodeSource &source = machineCodeSource();
    if (!source.mainThreadObject)
        source.mainThreadObject = new QObject;
    source.running = true;
    QObject *target = source.mainThreadObject;
    const int generation = source.generation;
    // Detached like the other workers: a program that ends meanwhile just ends.
    std::thread([target, generation] {
        systeminfo info;
        const QString board = info.getBaseboardSerial();
        const QString disk = info.getDiskSerial();
        const QString mac = info.getMacAddress();
        const QString cpu = info.getCpuId();
        const QString code = machineCode(cpu, mac, disk, board);
        QMetaObject::invokeMethod(target, [generation, code] { machineCodeFound(generation, code); },
                                  Qt::QueuedConnection);
    }).detach();
}

// Calls use with the machine code on the main thread: at once when it is
// known, else once it is, unless context is gone by then.
void withMachineCode(QObject *context, std::function<void(const QString &)> use)
{
    MachineCodeSource &source = machineCodeSource();
    if (source.known) {
        use(source.code);
        return;
    }
    source.waiting.append({context, std::move(use)});
    if (!source.running)
        startMachineCode();
}

} // namespace

QString reportUrl()
{
    if (!urlOverride().isEmpty())
        return urlOverride();
    return QStringLiteral("https://%1/api/buryingpoint/recordErrlogByCheckapp")
        .arg(QStringLiteral(ORLEN_API_HOST));
}

void setReportUrl(const QString &url) { urlOverride() = url; }

int reportTimeLimit() { return timeLimit(); }

void setReportTimeLimit(int milliseconds) { timeLimit() = milliseconds; }

void forgetMachineCode()
{
    MachineCodeSource &source = machineCodeSource();
    ++source.generation;
    source.known = false;
    source.running = false;
    source.code.clear();
    if (!source.waiting.isEmpty())
        startMachineCode();
}

QString machineCode(const QString &cpuId, const QString &macAddress, const QString &diskSerial,
                    const QString &baseboardSerial)
{
    const QByteArray joined = (cpuId + macAddress + diskSerial + baseboardSerial).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(joined, QCryptographicHash::Md5).toHex());
}

bool NewMainWindow::reportOnce()
{
    const QString key = reportKey(errCode, errMessage);
    // The same failure shown again while its report is on the way.
    if (reportsInFlight.contains(key))
        return false;
    // Any user may create files in that folder. Only a regular file is our
    // marker: anything else (a folder, a pipe, which would block this thread
    // in its open, a link) counts as none and is replaced once the report is
    // taken.
    QByteArray content;
    if (readRegularFile(markerPath(), content)) {
        QTextStream in(&content, QIODevice::ReadOnly | QIODevice::Text);
        in.setCodec("UTF-8");
        QString stored;
        while (!in.atEnd())
            stored += in.readLine();
        if (stored == key)
            return false;
    }
    // The key is remembered by onNetworkFinished once the server has taken the
    // report; a report lost on the way goes out again at the next identical
    // failure.
    sendErrorReport();
    return true;
}

bool NewMainWindow::sendErrorReport()
{
    // The fields as they are now: the next run may change them before the
    // machine code is known.
    const QString key = reportKey(errCode, errMessage);
    const QList<QPair<QString, QByteArray>> fields{
        {QStringLiteral("sys_os"), sysOs.toUtf8()},
        {QStringLiteral("sys_lang"), sysLang.toUtf8()},
        {QStringLiteral("err_code"), errCode.toUtf8()},
        {QStringLiteral("err_message"), errMessage.toUtf8()},
        {QStringLiteral("net_version"), netVersion.toUtf8()},
    };
    const quint64 number = ++reportsStarted;
    reportsInFlight.insert(key);

    withMachineCode(this, [this, fields, key, number](const QString &code) {
        // Earlier loaders stay alive: their requests may still be on the way.
        loader = new httploader(reportUrl(), this);
        for (const auto &field : fields)
            loader->addFormField(field.first, field.second);
        loader->addFormField(QStringLiteral("machine_code"), code.toUtf8());
        if (!loader->post()) {
            reportsInFlight.remove(key);
            return;
        }
        QNetworkReply *reply = loader->lastReply();
        reply->setProperty(keyProperty, key);
        reply->setProperty(numberProperty, number);
        // A request that never ends counts as not delivered.
        QTimer::singleShot(reportTimeLimit(), reply, [reply] {
            if (reply->isRunning())
                reply->abort();
        });
    });
    return true;
}

void NewMainWindow::onNetworkFinished(QNetworkReply *rep)
{
    if (!rep)
        return;
    const QVariant key = rep->property(keyProperty);
    if (key.isValid())
        reportsInFlight.remove(key.toString());

    if (rep->error() != QNetworkReply::NoError) {
        qInfo() << "请求错误:" << rep->errorString();
    } else {
        QByteArray body = rep->readAll();
        const int zero = body.indexOf('\0');
        if (zero >= 0)
            body.truncate(zero);
        const QString text = QString::fromUtf8(body);
        qInfo() << "请求服务器结果:" << text;
        emit writeDebug(QStringLiteral("请求服务器结果:") + text);

        // Replies may come out of order: an older report's key never replaces
        // a newer one's.
        const quint64 number = rep->property(numberProperty).toULongLong();
        if (key.isValid() && number > newestRemembered) {
            newestRemembered = number;
            rememberKey(key.toString());
        }
    }
    rep->deleteLater();
}
