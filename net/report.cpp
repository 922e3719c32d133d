// The error report (to come).
#include "window/newmainwindow.h"

#include <QNetworkReply>

void NewMainWindow::onNetworkFinished(QNetworkReply *rep)
{
    if (rep)
        rep->deleteLater();
}

// The report gate comes with the error report.
bool NewMainWindow::reportOnce() { return false; }
