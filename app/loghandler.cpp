#include "app/loghandler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTextStream>

namespace {
// Never destroyed: detached workers may still log while the program exits. A
// QMutex would be destroyed at exit, and a locked one complains through this
// very handler; a QBasicMutex has no destructor.
QBasicMutex logMutex;
} // namespace

QString logLine(const QString &message, const char *file, int line, const char *function,
                const QString &dateTime)
{
    // All values in one pass: a "%1" inside the message must stay as it is.
    return QStringLiteral("Message:%1 File:%2  Line:%3  Function:%4  DateTime:%5")
        .arg(message, QString::fromUtf8(file), QString::number(line), QString::fromUtf8(function), dateTime);
}

QString logFilePath(const QString &date)
{
    return QStringLiteral("%1/in_log_%2.txt").arg(QDir::tempPath(), date);
}

void logMessageHandler(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Nothing between lock and unlock may produce a framework message: it
    // would come back here and wait on this (non-recursive) mutex forever.
    const QMutexLocker lock(&logMutex);

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString line = logLine(message, context.file, context.line, context.function, stamp);
    const QString path = logFilePath(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd")));

    // Opened and closed per message, so other programs may read or delete the
    // file at any time. A file that cannot be opened loses the line: a stream
    // on it would warn, and that warning would land back here.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QTextStream out(&file);
    out << line << "\r\n";
    out.flush();
    file.close();
}
