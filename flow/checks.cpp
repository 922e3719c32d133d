// The supported-system check: a known Windows release on a 64-bit processor,
// else whatever systeminfo says about the processor.
#include "flow/checkrules.h"
#include "window/newmainwindow.h"

#include "platform/platform.h"

#include <QDebug>
#include <QProcess>

QString releaseText(platform::WindowsRelease release)
{
    switch (release) {
    case platform::WindowsRelease::Windows7:
        return QStringLiteral("win7 ");
    case platform::WindowsRelease::Windows8:
        return QStringLiteral("win8 ");
    case platform::WindowsRelease::Windows8_1:
        return QStringLiteral("win8.1 ");
    case platform::WindowsRelease::Windows10:
        return QStringLiteral("win10 ");
    // Other leaves the switch for the shared fallback after it.
    case platform::WindowsRelease::Other:
        break;
    }
    return QStringLiteral("其它 ");
}

bool isKnownRelease(platform::WindowsRelease release)
{
    return release != platform::WindowsRelease::Other;
}

int processorWidth(int architecture)
{
    switch (architecture) {
    case 9:  // PROCESSOR_ARCHITECTURE_AMD64
    case 6:  // PROCESSOR_ARCHITECTURE_IA64
    case 10: // PROCESSOR_ARCHITECTURE_IA32_ON_WIN64
    case 7:  // PROCESSOR_ARCHITECTURE_ALPHA64
        return 64;
    default:
        return 32;
    }
}

QString systemDescription(platform::WindowsRelease release, int width)
{
    // The width is filled in after the concatenation, so "%1" is the only placeholder: Windows10
    // with 64 gives "win10 64位".
    return (releaseText(release) + QStringLiteral("%1位")).arg(width);
}

bool reportsX64(QIODevice &output)
{
    // readLine keeps the line end, which the substring test ignores; output with no x64-based line
    // is read through to its end.
    while (!output.atEnd()) {
        const QByteArray line = output.readLine();
        // fromUtf8 on the bare pointer stops at the first zero byte.
        if (QString::fromUtf8(line.constData()).contains(QLatin1String("x64-based")))
            return true;
    }
    return false;
}

bool NewMainWindow::checkSystem()
{
    // sysOs is rebuilt on every call, so the description matches this check even when the slower
    // systeminfo route decides.
    sysOs.clear();
    const platform::WindowsRelease release = platform::windowsRelease();
    const bool known = isKnownRelease(release);
    const int width = processorWidth(platform::nativeProcessorArchitecture());
    sysOs = systemDescription(release, width);
    qInfo() << "线程检测架构:" << sysOs;
    // Only a listed release on a 64-bit architecture passes without systeminfo; the slower route
    // ignores the release, so an unlisted release on an x64-based machine still passes.
    if (known && width == 64)
        return true;

    // The slow way: ask systeminfo whether the machine is x64-based.
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(platform::systemFolder()));
    process.start(QString::fromStdString(platform::systeminfoProgram()), QStringList(),
                  QIODevice::ReadWrite);
    // Both waits are unbounded; if the program fails to start, nothing is read and the check
    // fails.
    process.waitForStarted(-1);
    process.waitForFinished(-1);
    if (reportsX64(process))
        return true;
    qInfo() << "线程检测架构:没能找到关键词:";
    return false;
}
