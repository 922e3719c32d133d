// Ends its process while a detached worker is still logging, as the installer
// does when the window closes during a check. The log must stay clean.
#include "app/loghandler.h"

#include <QDebug>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<int> logged{0};
}

int main()
{
    qInstallMessageHandler(logMessageHandler);
    std::thread([] {
        for (;;) {
            qInfo() << "worker" << logged.load();
            ++logged;
        }
    }).detach();
    while (logged < 20)
        std::this_thread::yield();
    return 0; // static objects go while the worker writes its next line
}
