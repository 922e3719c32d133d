// Stand-in for Windows' systeminfo: prints the system description in the same
// layout, its "System Type" line saying whether the machine is x64-based.
#include "common.h"
#include "standinvars.h"
#include "platform/posix/standin.h"

#include <QFile>
#include <QSysInfo>

#include <cstdio>

namespace {

QByteArray systemType()
{
    // The System Type variable wins verbatim, then the arch variable (only "x64" or "x86" count),
    // then the real CPU; any CPU other than x86_64 or arm64 reports X86.
    const QByteArray forced = standin::env(standin::systemTypeVar);
    if (!forced.isEmpty())
        return forced;
    const QByteArray arch = standin::env(platform::standin::archVar);
    if (arch == "x64")
        return "x64-based PC";
    if (arch == "x86")
        return "X86-based PC";
    const QString cpu = QSysInfo::currentCpuArchitecture();
    if (cpu == QLatin1String("x86_64"))
        return "x64-based PC";
    if (cpu == QLatin1String("arm64"))
        return "ARM64-based PC";
    return "X86-based PC";
}

QByteArray totalMemory()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        // Only the first line is read and taken as total memory; its second word, in kB, is
        // divided by 1024, so "16384000 kB" gives "16000 MB". A failed open or short line gives
        // N/A.
        const QList<QByteArray> first = meminfo.readLine().simplified().split(' ');
        if (first.size() >= 2)
            return QByteArray::number(first.at(1).toLongLong() / 1024) + " MB";
    }
    return "N/A";
}

void field(const char *name, const QByteArray &value)
{
    QByteArray line = name;
    line += ':';
    // Pads "name:" to 27 columns so values line up: "Host Name:" (10 characters) gets 17 spaces,
    // and a longer name is not cut.
    line = line.leftJustified(27, ' ') + value + "\r\n";
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
}

} // namespace

int main(int argc, char **argv)
{
    standin::recordCall(argv[0], standin::arguments(argc, argv));
    // An unset or empty Windows variable reports release 10.
    QByteArray release = standin::env(platform::standin::windowsVar);
    if (release.isEmpty())
        release = "10";
    // The output opens with a blank CRLF line before the fields.
    std::fputs("\r\n", stdout);
    field("Host Name", QSysInfo::machineHostName().toLocal8Bit().toUpper());
    field("OS Name", "Windows " + release + " (stand-in on " + QSysInfo::kernelType().toLocal8Bit() + ")");
    field("OS Version", QSysInfo::kernelVersion().toLocal8Bit());
    field("System Type", systemType());
    field("Total Physical Memory", totalMemory());
    return 0;
}
