// The system patch KB2533623, through the patch tool InstallPatch.exe.
#include "flow/housekeeping.h"
#include "payload/release.h"
#include "window/newmainwindow.h"
#include "window/workingfolder.h"

#include "platform/platform.h"

#include <QDebug>
#include <QProcess>

QString NewMainWindow::runPatchHelper(const QStringList &arguments, const QString &program,
                                      LineFilter filter)
{
    // The default is the tool the payload release put into the working folder.
    // It goes to the process start as the program path itself, which keeps a
    // path with spaces in one piece on every system.
    QString executable = program;
    if (executable.isEmpty()) {
        executable = releasedPath(QStringLiteral("%1InstallPatch.exe").arg(workingFolder()));
        platform::makeRunnable(executable.toStdString());
    }

    // Not the folder we were started in: a program looks for its libraries in
    // its current folder, and users may write there.
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(platform::systemFolder()));
    process.start(executable, arguments, QIODevice::ReadWrite);
    process.waitForFinished(-1);

    QStringList kept;
    while (!process.atEnd()) {
        QByteArray bytes = process.readLine();
        const int zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
        const QString line = QString::fromLocal8Bit(bytes);
        qInfo() << "comm执行结果:" << line;
        const int verdict = filter ? filter(line) : 0;
        if (verdict == 0 || verdict == 1)
            kept << line;
        if (verdict == 1)
            break;
    }
    return kept.join(QLatin1Char('\n'));
}

bool NewMainWindow::isPatchInstalled()
{
    const QString answer = runPatchHelper({ QStringLiteral("core") });
    qInfo() << "检测补丁包结果：" << answer;
    return answer == QLatin1String("scuess");
}

bool NewMainWindow::installPatch()
{
    const QString folder = workingFolder();
    const QString package = QStringLiteral("%1/%2").arg(folder, QStringLiteral("KB2533623.cab"));
    const QString tool = QStringLiteral("%1/InstallPatch.exe").arg(folder);

    // Fresh copies from our own resources, never what was lying there: the
    // tool runs elevated, and installs the package it is handed.
    removeWritable(package);
    removeWritable(tool);
    const bool released = releaseTo(package, QStringLiteral(":/KB2533623.cab"))
        && releaseTo(tool, QStringLiteral(":/InstallPatch.exe"));

    // The tool's answer is only logged: after this the computer must restart
    // whatever happened.
    if (released) {
        platform::makeRunnable(releasedPath(tool).toStdString());
        runPatchHelper({ QStringLiteral("install"), releasedPath(package) }, releasedPath(tool));
    } else {
        qInfo() << "补丁文件无法释放";
    }

    removeWritable(releasedPath(package));
    removeWritable(releasedPath(tool));
    return true;
}
