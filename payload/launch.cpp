// Extraction of the setup package into the working folder, with its
// percentage on row 3, and the start of the extracted setup program.
#include "payload/launch.h"
#include "window/newmainwindow.h"

#include "lib7z/lib7z.h"
#include "platform/platform.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThreadPool>

QString extractionPercent(qint64 completed, qint64 total)
{
    // Nothing to measure against yet: show the start rather than nan or inf.
    const double percent = total > 0 ? double(completed) * 100 / double(total) : 0.0;
    return QString::number(percent, 'f', 1) + QLatin1Char('%');
}

bool createSetupFolder(const QString &path)
{
    const std::string native = path.toStdString();
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (platform::createProtectedFolder(native))
            return true;
        platform::removeTree(native);
    }
    return false;
}

void NewMainWindow::extractPayload(const QString &targetFolder, const QString &archivePath)
{
    Lib7z::init();

    // The package's top folder "Setup" goes into a folder where anyone may
    // have made one since the cleanup, and kept the right to change it: the
    // extraction goes into one made here, or does not happen.
    const QString setupFolder = QStringLiteral("%1Setup").arg(targetFolder);
    if (!createSetupFolder(setupFolder)) {
        const QString errorText = QStringLiteral("Could not create the folder %1 anew").arg(setupFolder);
        QMetaObject::invokeMethod(
            this, [this, errorText] { onExtractFinished(true, errorText); }, Qt::QueuedConnection);
        return;
    }

    // Closed and deleted by the completion handler on the main thread, so it
    // lives there (the worker calling this ends before the extraction does).
    auto *file = new QFile(archivePath);
    file->open(QIODevice::ReadOnly); // a failed open makes the job fail
    file->moveToThread(thread());
    archiveFile = file;

    auto *job = new Lib7z::ExtractItemJob;
    job->setArchive(file);
    job->setTargetDirectory(targetFolder);
    extractJob = job;

    connect(job, &Lib7z::Job::progress, this, &NewMainWindow::onExtractProgress);
    // The pool deletes the job as soon as its run returns, possibly before a
    // queued handler could ask it anything: its outcome is read here, on the
    // pool thread, while the job still exists, and handed on by value.
    connect(
        job, &Lib7z::Job::finished, job,
        [this](Lib7z::Job *done) {
            const bool failed = done->hasError();
            const QString errorText = done->errorString();
            QMetaObject::invokeMethod(
                this, [this, failed, errorText] { onExtractFinished(failed, errorText); },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);

    QThreadPool::globalInstance()->start(job);
}

void NewMainWindow::onExtractProgress(qint64 completed, qint64 total)
{
    // 7-Zip reports every few hundred KiB; each change is a repaint the main
    // thread spends: a new percentage shows once it is a whole point on, and
    // the end always.
    const int permille = total > 0 ? int(completed * 1000 / total) : 0;
    if (extractionShown >= 0 && permille < extractionShown + 10 && completed != total)
        return;
    extractionShown = permille;
    emit updateUI(-1, tr("正在检测！"), 3, tr("正在解压：") + extractionPercent(completed, total));
}

void NewMainWindow::onExtractFinished(bool failed, const QString &errorText)
{
    if (archiveFile) {
        archiveFile->close();
        delete archiveFile;
        archiveFile = nullptr;
    }
    extractJob = nullptr;

    // A damaged or incomplete package must not start whatever Setup.exe lies
    // on disk: the finishing worker fails the run instead.
    extractionShown = -1;
    extractionFailed = failed;
    if (failed)
        qInfo() << "解压失败:" << errorText;
    emit un7zOver();
}

void NewMainWindow::onStartSetup(QString exePath)
{
    qInfo() << "启动文件:" << exePath;
    if (!QFile::exists(exePath))
        return;
    // A setup program of an earlier run still running from there goes first.
    findProcess(exePath, true);
    // The finishing worker watches this process and what it starts; a start
    // that fails leaves nothing to watch.
    auto started = std::make_shared<platform::StartedProgram>();
    if (!started->start(exePath.toStdString(), exePath.left(exePath.lastIndexOf(QLatin1Char('/'))).toStdString()))
        qInfo() << "启动失败:" << exePath;
    QMutexLocker lock(&setupLock);
    setupProgram = std::move(started);
}
