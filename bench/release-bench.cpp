// Copies a payload resource out to a file and prints the seconds it took:
// the release's own copy (copyOut), or QFile::copy for comparison.
//   orlen-release-bench copyout|qfilecopy RESOURCE TARGET
// The target must not exist (both refuse to overwrite).
#include "payload/release.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 || (args[1] != "copyout" && args[1] != "qfilecopy")) {
        std::fprintf(stderr, "usage: orlen-release-bench copyout|qfilecopy RESOURCE TARGET\n");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    const bool copied = args[1] == "copyout" ? copyOut(args[2], args[3]) : QFile::copy(args[2], args[3]);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!copied) {
        std::fprintf(stderr, "copy failed\n");
        return 1;
    }
    std::printf("%.6f\n", seconds);
    return 0;
}
