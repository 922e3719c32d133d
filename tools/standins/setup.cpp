// Stand-in for the product's Setup.exe inside the setup package: a small
// window saying which folder it was started from, closing itself after a
// while (ORLEN_STANDIN_SETUP_MS, default 15 s) so the installer's finishing
// step can see it running. Each start appends that folder as one line to
// setup.txt in the stand-ins' state folder. Plain Qt: it is built for Windows
// as well.
#include "common.h"
#include "standinvars.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTimer>

int main(int argc, char **argv)
{
    // The trace first, as soon as the program runs (the window takes longer).
    standin::recordCall(argv[0], standin::arguments(argc, argv));
    const QString folder = QDir::currentPath();
    QFile trace(standin::statePath(QStringLiteral("setup.txt")));
    if (trace.open(QIODevice::WriteOnly | QIODevice::Append))
        trace.write(folder.toUtf8() + '\n');
    trace.close();

    const QString handover = QString::fromLocal8Bit(standin::env(standin::setupHandoverVar));
    if (!handover.isEmpty()) {
        const QString copy = handover + QStringLiteral("/Setup.exe");
        QDir().mkpath(handover);
        QFile::remove(copy);
        if (!QFile::copy(QString::fromLocal8Bit(argv[0]), copy))
            return 1;
        // The copy stays: it does not hand over again.
        qunsetenv(standin::setupHandoverVar);
        return QProcess::startDetached(copy, QStringList(), handover) ? 0 : 1;
    }

    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Orlen setup (stand-in)\n\nstarted from\n%1")
                      .arg(QDir::toNativeSeparators(folder)));
    window.setWindowTitle(QStringLiteral("Orlen Setup"));
    window.setAlignment(Qt::AlignCenter);
    window.setMargin(24);
    window.show();

    bool ok = false;
    const int ms = standin::env(standin::setupTimeVar).toInt(&ok);
    QTimer::singleShot(ok && ms >= 0 ? ms : 15000, &app, &QCoreApplication::quit);
    return app.exec();
}
