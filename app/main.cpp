#include "window/newmainwindow.h"

#include <QApplication>

// Skeleton entry point; the shell's startup order comes with the foundation.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    NewMainWindow window;
    window.show();
    return app.exec();
}
