#include "window/newmainwindow.h"
#include "window/workingfolder.h"

#include "platform/platform.h"

#include <QDebug>
#include <QLabel>

// Skeleton: the form, the language and the step display come with the window.
NewMainWindow::NewMainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWorkingFolder(QString::fromStdString(platform::systemDriveRoot()));
}

NewMainWindow::~NewMainWindow() = default;

bool NewMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    return QMainWindow::eventFilter(watched, event);
}

void NewMainWindow::setLabelText(QLabel *label, const QString &text, const QColor &)
{
    label->setText(text);
}

void NewMainWindow::setLabelMovie(QLabel *, const QString &) {}

void NewMainWindow::onUpdateUI(int, QString, int, QString) {}
void NewMainWindow::onCloseWindows() { close(); }
void NewMainWindow::onAccepData(QString) {}
void NewMainWindow::slotLabelSupport(QString) {}
void NewMainWindow::slotLabelSol(QString) {}
void NewMainWindow::onWriteDebug(QString msg) { qDebug() << msg; }
