// Reachability of one server: a single ping, the override file, then TCP to
// the fallback port on every address the name resolves to.
#include "flow/checkrules.h"
#include "window/newmainwindow.h"

#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTextCodec>

QString fromSystemCodePage(const QByteArray &bytes)
{
    // Windows has a codec named "System" (the ANSI code page); an ICU-backed
    // Qt has none, and there the locale's codec is the system's encoding.
    if (QTextCodec *codec = QTextCodec::codecForName("System"))
        return codec->toUnicode(bytes);
    return QString::fromLocal8Bit(bytes);
}

bool pingReplied(const QByteArray &output, const QString &marker)
{
    return !marker.isEmpty() && fromSystemCodePage(output).contains(marker, Qt::CaseSensitive);
}

bool NewMainWindow::checkNetwork(const QString &host)
{
    const QString skipFile = QStringLiteral("%1/skip.txt").arg(QDir::tempPath());
    const QStringList ping = QProcess::splitCommand(
        QString::fromStdString(platform::pingCommand(host.toStdString(), 1000)));

    QByteArray output;
    if (!ping.isEmpty()) {
        QProcess process;
        process.setWorkingDirectory(QString::fromStdString(platform::systemFolder()));
        process.start(ping.first(), ping.mid(1), QIODevice::ReadWrite);
        process.waitForReadyRead(1000);
        process.waitForFinished(1000);
        output = process.readAllStandardOutput();
        process.close(); // ends a ping that is still waiting
    }
    if (pingReplied(output, QString::fromStdString(platform::pingReplyMarker())))
        return true;
    if (QFileInfo::exists(skipFile))
        return true;

    // Networks that block ping may still let the web port through.
    const QHostInfo info = QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError)
        return false;
    for (const QHostAddress &address : info.addresses()) {
        QTcpSocket socket;
        socket.connectToHost(address, networkCheckPort);
        if (socket.waitForConnected(1000)) {
            socket.abort();
            return true;
        }
    }
    return false;
}
