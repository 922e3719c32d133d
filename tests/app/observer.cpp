// Preloaded into the installer by tst_shell (LD_PRELOAD): reports what the
// program shows and answers its message boxes, so a test can drive the real
// program from outside. Lines go to the file named by ORLEN_OBSERVE_FILE:
//   shown <window title>
//   box <title>|<text>|<button count>|<parent class>|<parent visible>
// With ORLEN_OBSERVE_CLOSE=1 it clicks the close button once the window shows.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTimer>

namespace {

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
                if (qEnvironmentVariableIntValue("ORLEN_OBSERVE_CLOSE") == 1)
                    if (auto *close = w->findChild<QPushButton *>(QStringLiteral("closeBtn")))
                        QTimer::singleShot(100, close, &QAbstractButton::click);
            }
        }
    });
    timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(observe)
