// The installer's only window and the state its steps share.
//
// The class is big by design (the steps are its members), but each member is
// defined in the room it belongs to:
//   window/   constructor, step display, event filter          (newmainwindow.cpp)
//   flow/     the click, the workers, checks and housekeeping   (flow/*.cpp)
//   payload/  payload release, extraction start, setup launch   (payload/*.cpp)
//   net/      the error report                                  (net/report.cpp)
#pragma once

#include "window/guardedtext.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QMainWindow>
#include <QMutex>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class QFile;
class QLabel;
class QNetworkReply;
class QTranslator;
class httploader;

namespace platform {
class StartedProgram;
}

namespace Ui {
class MainWindow;
}

namespace Lib7z {
class Job;
class ExtractItemJob;
}

namespace platform {
struct FileId;
}

class NewMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit NewMainWindow(QWidget *parent = nullptr);
    ~NewMainWindow() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    // ---- Step display ----
    void setLabelText(QLabel *label, const QString &text, const QColor &colour);
    void setLabelMovie(QLabel *label, const QString &file);

    // ---- Flow: the run and the restart marker ----
    void runChecks();
    void finishSetup();
    QDateTime lastBootTime();
    QDateTime readRestartTime(const QString &path);
    void writeRestartTime();

    // ---- Operating-system checks ----
    bool checkSystem();

    // ---- .NET Framework ----
    bool checkDotNet(bool installIfMissing);
    // With made: only the file of that identity is read (and made follows a
    // rewrite of it).
    int readDotNetXml(const QString &path, const platform::FileId *made = nullptr);
    void convertToUtf8(const QString &path, platform::FileId *made = nullptr);
    bool queryDotNetByHelper(bool installIfMissing);
    bool installDotNet();

    // ---- System patch ----
    // 0 keeps the line and reads on, 1 keeps it and stops, anything else drops it.
    using LineFilter = int (*)(const QString &line);
    QString runPatchHelper(const QStringList &arguments, const QString &program = QString(),
                           LineFilter filter = nullptr);
    bool isPatchInstalled();
    bool installPatch();

    // ---- Network ----
    bool checkNetwork(const QString &host);
    // TCP port tried when ping gets no reply (tests point it at their server).
    quint16 networkCheckPort = 80;

    // ---- Housekeeping ----
    // True when a process runs the program file at programPath (full path);
    // endIt ends the first such process.
    bool findProcess(const QString &programPath, bool endIt);
    // The setup program this run started runs, or one of that name it started.
    bool setupRunning();
    bool deleteFile(const QString &path);
    int clearOldFiles(bool removeSetupFolder);

    // ---- Payload ----
    void releaseFiles();
    bool releaseFile(const QString &target, const QString &source);
    // Copies the resource to target, whose path the caller has cleared. When
    // something nobody could clear still stands there (on Windows a folder
    // planted there with a handle held open inside), the file goes under its
    // name into a folder of the installer's own in the working folder, made
    // new and protected, and releasedPath names it from then on.
    bool releaseTo(const QString &target, const QString &source);
    // Where the file released to target lies: target, or where it went instead.
    QString releasedPath(const QString &target) const;
    void extractPayload(const QString &targetFolder, const QString &archivePath);

    // ---- Error report ----
    bool reportOnce();
    bool sendErrorReport();

    // State shared by the steps; workers write the error fields just before the
    // failure emission that makes the main thread read them. The main thread
    // may also read them at any moment (a press on the network row), so the
    // fields written by workers take a lock on every access.
    GuardedText errCode;
    GuardedText sysOs;
    QString sysLang;
    GuardedText errMessage;
    GuardedText netVersion;

signals:
    void getNetVersion(int version);
    void copyFileOver();
    void updateUI(int result, QString txt, int stepnum, QString steptxt);
    void accepData(QString txt);
    void startSetup(QString exePath);
    void closeWindows();
    void un7zOver();
    void writeDebug(QString msg);

private slots:
    void on_btn_check_clicked();

public slots:
    void onUpdateUI(int result, QString txt, int stepnum, QString steptxt);
    void onCloseWindows();
    void onStartSetup(QString exePath);
    void onAccepData(QString txt);
    void onNetworkFinished(QNetworkReply *rep);
    void slotLabelSupport(QString txt);
    void slotLabelSol(QString txt);
    void onGetNetVersion(int version);
    void onCopyFileOver();
    void onUn7zOver();
    void onWriteDebug(QString msg);

private:
    void onExtractProgress(qint64 completed, qint64 total);
    void onExtractFinished(bool failed, const QString &errorText);

    Ui::MainWindow *ui = nullptr;
    QTranslator *translator = nullptr;
    QPoint dragOffset;
    bool dragging = false; // a clean left-button press on the title band started a drag
    httploader *loader = nullptr;      // the latest report's; earlier ones live on
    QSet<QString> reportsInFlight;     // keys of reports not yet answered
    quint64 reportsStarted = 0;        // numbers the reports in order
    quint64 newestRemembered = 0;      // number of the report whose key log.ini holds
    Lib7z::ExtractItemJob *extractJob = nullptr; // identity only: the pool deletes it
    QFile *archiveFile = nullptr;
    bool extractionFailed = false; // set before un7zOver, read by the finishing worker
    int extractionShown = -1;      // permille last shown on row 3, -1 before the first
    // The setup program onStartSetup started (main thread), watched by the
    // finishing worker.
    QMutex setupLock;
    std::shared_ptr<platform::StartedProgram> setupProgram;
    // The folder of our own that releases went into ("" until one needed it),
    // and the files released there by name; the release and the check worker
    // use them one after the other, the leftover cleanup forgets them.
    QString ownFolder;
    QHash<QString, QString> releasedElsewhere;
};
