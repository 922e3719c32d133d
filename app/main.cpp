#include "app/loghandler.h"
#include "platform/platform.h"
#include "window/newmainwindow.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>

int main(int argc, char **argv)
{
    // First, so that every later message, the framework's own included, is logged.
    qInstallMessageHandler(logMessageHandler);
    // A system DLL that cannot be loaded late ends the program: say which first.
    platform::setLibraryFailureReporter([](const char *line) { qCritical().noquote() << line; });
    QCoreApplication::addLibraryPath(QStringLiteral("./"));
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);

    QApplication app(argc, argv);
    // Built before the instance test so that the refusal is already translated.
    NewMainWindow window;

    if (platform::claimSingleInstance("tavuinstall") == platform::InstanceState::AlreadyRunning) {
        QMessageBox::information(&window, QObject::tr("系统提示"), QObject::tr("已经有一个实例在运行！"),
                                 QMessageBox::Ok, QMessageBox::NoButton);
        return 0;
    }

    window.show();
    const int exitCode = app.exec();
    // The run's workers are detached and may still emit the window's signals
    // or log: destroying the window and the framework under them would crash.
    // They end with the process, now; each log line is already written.
    platform::endProcess(exitCode);
}
