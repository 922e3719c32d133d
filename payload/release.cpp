// Release of one payload resource to a file in the working folder.
#include "window/newmainwindow.h"

#include <QDebug>
#include <QFile>

bool NewMainWindow::releaseFile(const QString &target, const QString &source)
{
    // A program of an earlier run may still be running from the target.
    const QString name = target.mid(target.lastIndexOf(QLatin1Char('/')) + 1);
    qInfo() << "结束进程文件：" << name;
    findProcess(name, true);
    deleteFile(target);
    return QFile::copy(source, target);
}
