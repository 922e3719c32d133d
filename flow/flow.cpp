// The check run: the click with its restart gate, the three workers that run
// one after the other (release, checks, finishing), and the restart marker.
#include "flow/housekeeping.h"
#include "window/newmainwindow.h"
#include "window/workingfolder.h"
#include "ui_mainwindow.h"

#include "orlen_config.h"
#include "platform/platform.h"

#include <QDebug>
#include <QFile>
#include <QMutexLocker>
#include <QTextStream>
#include <QThread>

#include <thread>

namespace {

const QString markerFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

QString restartMarkerPath()
{
    return QStringLiteral("%1ProgramData/time").arg(workingFolder()) + QStringLiteral(".ini");
}

// Workers hold only the window pointer, are detached at once and never
// joined: the process ends them when the window closes.
template <typename Work>
void startWorker(Work work)
{
    std::thread(work).detach();
}

} // namespace

QDateTime NewMainWindow::lastBootTime()
{
    const quint64 uptime = platform::uptimeMilliseconds();
    if (uptime == 0) // no counter: a date that does not parse, i.e. invalid
        return QDateTime::fromString(QStringLiteral("2013-06-06 00:00:00"), Qt::TextDate);
    return QDateTime::currentDateTime().addMSecs(-qint64(uptime));
}

QDateTime NewMainWindow::readRestartTime(const QString &path)
{
    // Any user may create files in that folder: only a regular file counts,
    // and a pipe planted there is never waited on.
    QByteArray content;
    if (!readRegularFile(path, content))
        return lastBootTime();
    QTextStream in(&content, QIODevice::ReadOnly | QIODevice::Text);
    const QString line = in.readLine();
    const QDateTime stored = QDateTime::fromString(line, markerFormat);
    // No run wrote a time still to come; left there, it would refuse every
    // run for good.
    if (stored.isValid() && stored > QDateTime::currentDateTime()) {
        qInfo() << "重启标记时间晚于当前时间，视为无效:" << line;
        return lastBootTime();
    }
    return stored;
}

void NewMainWindow::writeRestartTime()
{
    // The folder is open to every user: never written through a link.
    QFile file(restartMarkerPath());
    if (!openAnew(file, QIODevice::Text))
        return;
    QTextStream out(&file);
    out << QDateTime::currentDateTime().toString(markerFormat);
    out.flush();
    file.close();
}

void NewMainWindow::on_btn_check_clicked()
{
    const QString marker = restartMarkerPath();
    // The patch went in after the computer last started: restart first.
    if (lastBootTime().secsTo(readRestartTime(marker)) > 0) {
        emit accepData(tr("务必重启电脑！"));
        return;
    }
    deleteFile(marker);

    ui->lbl_network->setCursor(Qt::ArrowCursor);
    ui->lbl_support->hide();
    errCode = QString();
    ui->btn_check->setEnabled(false);
    ui->btn_check->setText(QObject::tr("检测中..."));
    emit updateUI(-1, tr("正在检测！"), 1, QString());

    startWorker([this] {
        qInfo() << "开始释放文件";
        releaseFiles();
    });
}

void NewMainWindow::onCopyFileOver()
{
    startWorker([this] { runChecks(); });
}

void NewMainWindow::onUn7zOver()
{
    startWorker([this] { finishSetup(); });
}

void NewMainWindow::onGetNetVersion(int version)
{
    netVersion = QString::number(version);
    emit updateUI(-1, tr("正在检测！"), 3, tr("当前.net版本：") + netVersion);
}

void NewMainWindow::runChecks()
{
    if (!checkSystem()) {
        emit updateUI(0, tr("系统不支持！"), 1, QString());
        return;
    }
    emit updateUI(1, tr("检测通过！"), 1, QString());

    // The image server first; the API server is not tried after a failure.
    for (const QString &host : { QStringLiteral(ORLEN_IMAGE_HOST), QStringLiteral(ORLEN_API_HOST) }) {
        emit updateUI(-1, tr("正在检测！"), 2, tr("正在测试") + host);
        if (!checkNetwork(host)) {
            errCode = QStringLiteral("2.1");
            errMessage = tr("网络检测不通过！");
            emit updateUI(0, tr("手动处理！"), 2, errMessage);
            return;
        }
    }
    emit updateUI(1, tr("检测通过！"), 2, QString());

    emit updateUI(-1, tr("正在检测！"), 3, tr("正在检测.net环境！"));
    const QString version = QString::fromStdString(platform::productVersion());
    qInfo() << "系统版本：" << version;
    if (version == QLatin1String("7")) {
        errCode = QStringLiteral("3.0");
        emit updateUI(0, tr("检测结束！"), 3, tr("请升级系统！"));
        emit accepData(tr("系统版本太低，请安装Sp1的补丁！"));
        return;
    }
    if (version == QLatin1String("7sp1") && !isPatchInstalled()) {
        emit updateUI(-1, tr("正在检测！"), 3, tr("正在安装系统补丁！"));
        installPatch();
        writeRestartTime();
        errCode = QStringLiteral("3.0");
        emit updateUI(0, tr("检测结束！"), 3, tr("务必重启电脑！"));
        emit accepData(tr("已经安装完补丁，请务必重启电脑！重启！重启！"));
        qInfo() << "需要重启电脑时间：" << QTime::currentTime().toString(Qt::ISODate);
        return; // .NET and the rest wait for the run after the restart
    }

    if (checkDotNet(true)) {
        // Returns at once; un7zOver follows when the extraction ends.
        extractPayload(workingFolder(), releasedPath(QStringLiteral("%1/tavu.7z").arg(workingFolder())));
        return;
    }
    errCode = QStringLiteral("3.1");
    errMessage = tr(".net安装失败!");
    emit updateUI(0, tr("检测结束！"), 3, errMessage);
}

void NewMainWindow::finishSetup()
{
    const QString path = QStringLiteral("%1/Setup/Setup.exe").arg(workingFolder());
    const bool extracted = !extractionFailed;
    {
        // Only what this run starts counts, never a setup program of an
        // earlier run or someone else's Setup.exe.
        QMutexLocker lock(&setupLock);
        setupProgram.reset();
    }
    if (extracted) {
        emit updateUI(-1, tr("正在检测！"), 3, tr("检测仿真环境!"));
        emit startSetup(path);
        for (int poll = 0; poll < 40; ++poll) {
            QThread::msleep(250);
            if (setupRunning())
                break;
        }
    }
    clearOldFiles(false);

    // After a failed extraction nothing was started.
    if (extracted && setupRunning()) {
        QThread::msleep(1000);
        QMetaObject::invokeMethod(this, "closeWindows", Qt::AutoConnection);
        return;
    }
    errCode = QStringLiteral("3.3");
    errMessage = tr("仿真环境检测失败!");
    emit updateUI(0, tr("检测结束！"), 3, errMessage);
}
