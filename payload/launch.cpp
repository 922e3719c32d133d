// Extraction start and setup launch (to come).
#include "window/newmainwindow.h"

void NewMainWindow::onStartSetup(QString) {}
