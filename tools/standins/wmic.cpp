// Stand-in for Windows' wmic, for the four queries the installer makes:
//   wmic baseboard get serialnumber
//   wmic diskdrive get SerialNumber
//   wmic cpu get processorid
//   wmic nic where netconnectionid!=NULL get MacAddress
// Answers come from this machine: the board serial from DMI, the serials of
// the physical disks, the CPUID signature, the MAC addresses of the adapters
// that are up. Output like wmic's: a header with the column name, padded
// columns, "\r\r\n" line ends and a blank line at the end.
//
// Like wmic, it reads its standard input to the end unless that is a console,
// and answers only then: started with an open pipe it waits until the caller
// closes it (or gives up and ends it, getting nothing).
#include "common.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

QString readTrimmed(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(file.readAll()).trimmed();
}

QStringList baseboardSerial()
{
    const QString serial = readTrimmed(QStringLiteral("/sys/class/dmi/id/board_serial"));
    return serial.isEmpty() ? QStringList() : QStringList { serial };
}

QStringList diskSerials()
{
    QStringList serials;
    QDir block(QStringLiteral("/sys/block"));
    for (const QString &name : block.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString dev = block.filePath(name);
        if (!QFile::exists(dev + QStringLiteral("/device")))
            continue; // loop, zram, device mapper: no drive behind them
        QString serial = readTrimmed(dev + QStringLiteral("/serial"));
        if (serial.isEmpty())
            serial = readTrimmed(dev + QStringLiteral("/device/serial"));
        serials << serial;
    }
    return serials;
}

QStringList processorIds()
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return { QString::asprintf("%08X%08X", edx, eax) };
#endif
    return {};
}

QStringList macAddresses(bool connectedOnly)
{
    struct Adapter {
        int index;
        QString mac;
    };
    QList<Adapter> adapters;
    QDir net(QStringLiteral("/sys/class/net"));
    for (const QString &name : net.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString dir = net.filePath(name);
        if (readTrimmed(dir + QStringLiteral("/type")) != QLatin1String("1"))
            continue; // loopback, tunnels: no Ethernet address
        if (connectedOnly && readTrimmed(dir + QStringLiteral("/operstate")) != QLatin1String("up"))
            continue;
        adapters.append({ readTrimmed(dir + QStringLiteral("/ifindex")).toInt(),
                          readTrimmed(dir + QStringLiteral("/address")).toUpper() });
    }
    std::sort(adapters.begin(), adapters.end(),
              [](const Adapter &a, const Adapter &b) { return a.index < b.index; });
    QStringList macs;
    for (const Adapter &a : adapters)
        macs << a.mac;
    return macs;
}

void printTable(const QString &column, const QStringList &values)
{
    int width = column.size();
    for (const QString &v : values)
        width = std::max(width, int(v.size()));
    QByteArray out = column.leftJustified(width + 2).toLocal8Bit() + "\r\r\n";
    for (const QString &v : values)
        out += v.leftJustified(width + 2).toLocal8Bit() + "\r\r\n";
    out += "\r\r\n";
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
}

int fail(const char *description)
{
    std::fprintf(stderr, "ERROR:\nDescription = %s\n", description);
    return 1;
}

void readInputToTheEnd()
{
    if (isatty(STDIN_FILENO))
        return;
    char buffer[4096];
    ssize_t got;
    while ((got = read(STDIN_FILENO, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    }
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args = standin::arguments(argc, argv);
    standin::recordCall(argv[0], args);
    readInputToTheEnd();
    if (args.isEmpty())
        return fail("No alias given.");
    const QString alias = args.takeFirst().toLower();

    bool connectedOnly = false;
    if (!args.isEmpty() && args.first().compare(QLatin1String("where"), Qt::CaseInsensitive) == 0) {
        const QString condition = args.value(1).toLower();
        if (alias != QLatin1String("nic") || condition != QLatin1String("netconnectionid!=null"))
            return fail("Invalid query");
        connectedOnly = true;
        args = args.mid(2);
    }
    if (args.size() != 2 || args.first().compare(QLatin1String("get"), Qt::CaseInsensitive) != 0)
        return fail("Invalid verb.");
    const QString property = args.at(1).toLower();

    if (alias == QLatin1String("baseboard") && property == QLatin1String("serialnumber"))
        printTable(QStringLiteral("SerialNumber"), baseboardSerial());
    else if (alias == QLatin1String("diskdrive") && property == QLatin1String("serialnumber"))
        printTable(QStringLiteral("SerialNumber"), diskSerials());
    else if (alias == QLatin1String("cpu") && property == QLatin1String("processorid"))
        printTable(QStringLiteral("ProcessorId"), processorIds());
    else if (alias == QLatin1String("nic") && property == QLatin1String("macaddress"))
        printTable(QStringLiteral("MACAddress"), macAddresses(connectedOnly));
    else
        return fail("Invalid GET Expression.");
    return 0;
}
