// Process lookup, logged file deletion and the cleanup of what earlier runs
// left in the working folder.
#include "flow/housekeeping.h"
#include "window/newmainwindow.h"
#include "window/workingfolder.h"

#include "platform/platform.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

bool removeWritable(const QString &path)
{
    // Only the read-only attribute goes; a file that stays keeps its other
    // permissions. A missing file is fine. A link planted in the working
    // folder is removed itself: what it points to is not ours. A folder
    // planted at a file's name would block it for good.
    const std::string native = path.toStdString();
    return platform::pathKind(native) != platform::PathKind::Missing && platform::removeTree(native);
}

bool openAnew(QFile &file, QIODevice::OpenMode mode)
{
    const QString path = file.fileName();
    removeWritable(path);
    const int fd = platform::createProtectedFile(path.toStdString());
    if (fd < 0)
        return false;
    if (!file.open(fd, mode | QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        platform::removeFile(path.toStdString());
        return false;
    }
    return true;
}

bool readRegularFile(const QString &path, QByteArray &content, platform::FileId *id)
{
    content.clear();
    const int fd = platform::openRegularFile(path.toStdString(), id);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return false;
    content = file.readAll();
    return file.error() == QFileDevice::NoError;
}

bool NewMainWindow::findProcess(const QString &programPath, bool endIt)
{
    // By the program file, never by name: another vendor's Setup.exe, or any
    // user's program of that name, is not ours to end.
    return platform::findProgram(programPath.toStdString(), endIt);
}

bool NewMainWindow::setupRunning()
{
    std::shared_ptr<platform::StartedProgram> started;
    {
        QMutexLocker lock(&setupLock);
        started = setupProgram;
    }
    return started && started->runs("Setup.exe");
}

bool NewMainWindow::deleteFile(const QString &path)
{
    const bool removed = removeWritable(path);
    qInfo() << "删除文件:" << path << "结果:" << removed;
    return removed;
}

int NewMainWindow::clearOldFiles(bool removeSetupFolder)
{
    const QString folder = workingFolder();
    const QStringList leftovers {
        folder + QStringLiteral("tavu.7z"),
        QStringLiteral("%1InstallPatch.exe").arg(folder),
        QStringLiteral("%1net4.5.2.exe").arg(folder),
        QStringLiteral("%1net4.7.2.exe").arg(folder),
        QStringLiteral("%1KB2533623.cab").arg(folder),
        QStringLiteral("%1donet.exe").arg(folder),
        QStringLiteral("%1checktest.xml").arg(folder),
    };
    for (const QString &path : leftovers)
        deleteFile(path);
    // The folder of our own that releases went into when something blocked
    // their paths.
    if (!ownFolder.isEmpty()) {
        deleteFile(ownFolder.left(ownFolder.size() - 1));
        ownFolder.clear();
        releasedElsewhere.clear();
    }
    if (!removeSetupFolder)
        return 1;

    const QString setupFolder = QStringLiteral("%1Setup").arg(folder);
    const std::string native = setupFolder.toStdString();
    qInfo() << "删除旧文件夹：" << setupFolder;
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (platform::pathKind(native) == platform::PathKind::Missing)
            break;
        // A running setup program holds its files; end one per attempt.
        qInfo() << "结束Setup进程";
        findProcess(setupFolder + QStringLiteral("/Setup.exe"), true);
        qInfo() << "清空旧目录";
        // Links in there (or the folder itself as a link) go, never what
        // they point to.
        if (!platform::removeTree(native))
            platform::setAttributesNormal(native);
        QThread::msleep(300);
    }
    return platform::pathKind(native) == platform::PathKind::Missing ? 1 : -1;
}
