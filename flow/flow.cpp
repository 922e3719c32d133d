// The check run. The click, the workers and the restart marker come with the
// flow; until then the slots do nothing.
#include "window/newmainwindow.h"

void NewMainWindow::on_btn_check_clicked() {}
void NewMainWindow::onCopyFileOver() {}
void NewMainWindow::onUn7zOver() {}
void NewMainWindow::onGetNetVersion(int) {}
