// The error report: the gate with its marker file log.ini, the sender and the
// handler of the server's reply.
#include "net/report.h"

#include "flow/systeminfo.h"
#include "net/httploader.h"
#include "window/newmainwindow.h"
#include "window/workingfolder.h"
#include "orlen_config.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QNetworkReply>
#include <QTextStream>

namespace {

// The key a reply carries so that the handler knows what it confirmed.
constexpr const char *keyProperty = "orlenReportKey";

QString &urlOverride()
{
    static QString url;
    return url;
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
    QFile file(markerPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out.setGenerateByteOrderMark(false);
    out << key;
    out.flush();
    file.close();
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

QString machineCode(const QString &cpuId, const QString &macAddress, const QString &diskSerial,
                    const QString &baseboardSerial)
{
    const QByteArray joined = (cpuId + macAddress + diskSerial + baseboardSerial).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(joined, QCryptographicHash::Md5).toHex());
}

bool NewMainWindow::reportOnce()
{
    const QString key = reportKey(errCode, errMessage);
    QFile file(markerPath());
    if (file.exists()) {
        // A marker we cannot read may hold this very key: stay quiet.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        QTextStream in(&file);
        in.setCodec("UTF-8");
        QString stored;
        while (!in.atEnd())
            stored += in.readLine();
        file.close();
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
    systeminfo info;
    const QString board = info.getBaseboardSerial();
    const QString disk = info.getDiskSerial();
    const QString mac = info.getMacAddress();
    const QString cpu = info.getCpuId();
    const QString code = machineCode(cpu, mac, disk, board);

    // Earlier loaders stay alive: their requests may still be on the way.
    loader = new httploader(reportUrl(), this);
    loader->addFormField(QStringLiteral("sys_os"), sysOs.toUtf8());
    loader->addFormField(QStringLiteral("sys_lang"), sysLang.toUtf8());
    loader->addFormField(QStringLiteral("err_code"), errCode.toUtf8());
    loader->addFormField(QStringLiteral("err_message"), errMessage.toUtf8());
    loader->addFormField(QStringLiteral("net_version"), netVersion.toUtf8());
    loader->addFormField(QStringLiteral("machine_code"), code.toUtf8());
    const bool posted = loader->post();
    if (posted)
        loader->lastReply()->setProperty(keyProperty, reportKey(errCode, errMessage));
    return posted;
}

void NewMainWindow::onNetworkFinished(QNetworkReply *rep)
{
    if (!rep)
        return;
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

        const QVariant key = rep->property(keyProperty);
        if (key.isValid())
            rememberKey(key.toString());
    }
    rep->deleteLater();
}
