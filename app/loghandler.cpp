#include "app/loghandler.h"

#include "platform/platform.h"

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
    // file at any time. The temporary folder is one others may write: the
    // folder is opened (not through a link standing in its place) and the file
    // by name relative to it, never through a link, and only when it is a
    // regular file with no other name; anything else there goes and a new file
    // takes its place. A file that cannot be opened loses the line: a stream on
    // it would warn, and that warning would land back here.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    platform::Folder folder;
    if (platform::openFolder(path.left(slash).toStdString(), folder) != platform::OpenStatus::Ok)
        return;
    const std::string name = path.mid(slash + 1).toStdString();
    platform::OpenStatus status = platform::OpenStatus::Failed;
    int fd = platform::openRegularFileIn(folder, name, platform::FileAccess::Append, &status);
    if (fd < 0) {
        if (status != platform::OpenStatus::Missing && !platform::removeFileIn(folder, name))
            return;
        fd = platform::createFileIn(folder, name);
    }
    QFile file;
    if (fd < 0)
        return;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        platform::closeFile(fd);
        return;
    }
    QTextStream out(&file);
    out << line << "\r\n";
    out.flush();
    file.close();
}
