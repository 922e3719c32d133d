// Stand-in for the .NET Framework 4.5.2 web installer: "net4.5.2.exe /q
// /norestart" installs the framework quietly (the detector and the patch
// tool's "getnet" report it afterwards) or fails, as ORLEN_STANDIN_NET_INSTALL
// says.
#include "common.h"
#include "standinvars.h"

#include <cstdio>

int main(int argc, char **argv)
{
    const QStringList args = standin::arguments(argc, argv);
    standin::recordCall(argv[0], args);
    if (!args.contains(QLatin1String("/q")) || !args.contains(QLatin1String("/norestart"))) {
        std::fprintf(stderr, "net4.5.2.exe: the stand-in installs only quietly (/q /norestart)\n");
        return 1;
    }
    if (standin::env(standin::netInstallVar) == "fail")
        return 1603; // the installers' "fatal error during installation"
    if (!standin::addFramework({ QStringLiteral("4.5.2"), QStringLiteral("4.5.51209") }))
        return 1603;
    return 0;
}
