// Stand-in for the patch tool InstallPatch.exe:
//   getnet          one line per installed .NET Framework in the registry
//                   query's shape ("Version", "REG_SZ", the version), newest first
//   core            exactly "scuess" when the update is installed, else "error"
//   install <path>  installs the update package at path (records it)
#include "common.h"
#include "standinvars.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

namespace {

void print(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

QByteArray unescape(QByteArray text)
{
    text.replace("\\n", "\n");
    text.replace("\\r", "\r");
    return text;
}

int getnet()
{
    QStringList versions;
    for (const standin::Framework &f : standin::installedFrameworks())
        versions << f.registry;
    std::sort(versions.begin(), versions.end(), std::greater<QString>());
    for (const QString &v : versions)
        print("    Version    REG_SZ    " + v.toLocal8Bit() + "\r\n");
    return 0;
}

int core()
{
    if (!qEnvironmentVariableIsSet(standin::patchAnswerVar)) {
        const bool installed = QFile::exists(standin::statePath(QStringLiteral("patch.txt")));
        print(installed ? "scuess" : "error");
    } else {
        print(unescape(standin::env(standin::patchAnswerVar)));
    }
    return 0;
}

int install(const QString &package)
{
    if (!QFile::exists(package)) {
        print("Error: 2\r\n\r\nThe system cannot find the file specified.\r\n");
        return 2;
    }
    QFile record(standin::statePath(QStringLiteral("patch.txt")));
    if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        print("Error: 5\r\n\r\nAccess is denied.\r\n");
        return 5;
    }
    record.write(package.toUtf8());
    print("Installing 1 of 1 - KB2533623: done.\r\nThe operation completed successfully.\r\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = standin::arguments(argc, argv);
    standin::recordCall(argv[0], args);
    const QString command = args.value(0);
    if (command == QLatin1String("getnet") && args.size() == 1)
        return getnet();
    if (command == QLatin1String("core") && args.size() == 1)
        return core();
    if (command == QLatin1String("install") && args.size() == 2)
        return install(args.at(1));
    std::fprintf(stderr, "usage: InstallPatch.exe getnet | core | install <package>\n");
    return 1;
}
