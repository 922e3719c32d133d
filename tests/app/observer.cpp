// Preloaded into the installer by tst_shell (LD_PRELOAD): reports what the
// program shows and answers its message boxes, so a test can drive the real
// program from outside. Lines go to the file named by ORLEN_OBSERVE_FILE:
//   shown <window title>
//   box <title>|<text>|<button count>|<parent class>|<parent visible>
// With ORLEN_OBSERVE_CLOSE=1 it clicks the close button once the window shows.
// With ORLEN_OBSERVE_BUSY=N it first starts N detached workers that emit the
// window's signals and log without pause, as the run's workers do, and ends
// the program only once they are busy: by the close button, or with
// ORLEN_OBSERVE_EXIT=CODE by ending the event loop with that code.
#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

std::atomic<int> busyRounds{0};

void startBusyWorkers(QWidget *window, int count)
{
    for (int n = 0; n < count; ++n) {
        std::thread([window, n] {
            for (int round = 0;; ++round) {
                const QString percent = QString::number(round % 1000 / 10.0, 'f', 1) + QLatin1Char('%');
                // A signal invoked by name is emitted on this thread, as a worker's emit is.
                QMetaObject::invokeMethod(window, "updateUI", Qt::DirectConnection, Q_ARG(int, -1),
                                          Q_ARG(QString, QStringLiteral("busy")), Q_ARG(int, 3),
                                          Q_ARG(QString, percent));
                QMetaObject::invokeMethod(window, "writeDebug", Qt::DirectConnection,
                                          Q_ARG(QString, QStringLiteral("busy %1").arg(n)));
                qInfo() << "busy worker" << n << "round" << round;
                ++busyRounds;
            }
        }).detach();
    }
}

void endWhenBusy(QWidget *window)
{
    if (busyRounds < 200) {
        QTimer::singleShot(5, window, [window] { endWhenBusy(window); });
        return;
    }
    if (qEnvironmentVariableIsSet("ORLEN_OBSERVE_EXIT"))
        QCoreApplication::exit(qEnvironmentVariableIntValue("ORLEN_OBSERVE_EXIT"));
    else if (auto *close = window->findChild<QPushButton *>(QStringLiteral("closeBtn")))
        close->click();
}

void report(const QString &line)
{
    QFile file(qEnvironmentVariable("ORLEN_OBSERVE_FILE"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

void observe()
{
    auto *timer = new QTimer(qApp);
    auto *seen = new QSet<QWidget *>;
    QObject::connect(timer, &QTimer::timeout, [seen] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || seen->contains(w))
                continue;
            if (auto *box = qobject_cast<QMessageBox *>(w)) {
                seen->insert(w);
                QWidget *parent = box->parentWidget();
                report(QStringLiteral("box %1|%2|%3|%4|%5")
                           .arg(box->windowTitle(), box->text())
                           .arg(box->buttons().size())
                           .arg(QLatin1String(parent ? parent->metaObject()->className() : "none"))
                           .arg(parent && parent->isVisible() ? QStringLiteral("visible") : QStringLiteral("hidden")));
                box->button(QMessageBox::Ok)->click();
            } else if (w->inherits("NewMainWindow")) {
                seen->insert(w);
                report(QStringLiteral("shown ") + w->windowTitle());
                if (const int busy = qEnvironmentVariableIntValue("ORLEN_OBSERVE_BUSY")) {
                    startBusyWorkers(w, busy);
                    endWhenBusy(w);
                } else if (qEnvironmentVariableIntValue("ORLEN_OBSERVE_CLOSE") == 1) {
                    if (auto *close = w->findChild<QPushButton *>(QStringLiteral("closeBtn")))
                        QTimer::singleShot(100, close, &QAbstractButton::click);
                }
            }
        }
    });
    timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(observe)
