// Stand-in platform for our Linux machines: single instance, folders, the
// system description and the command lines of the programs the checks run.
#include "platform/platform.h"
#include "platform/posix/standin.h"
#include "orlen_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform {

namespace {

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string toolsDir()
{
    std::string dir = env(standin::toolsVar);
    return dir.empty() ? std::string(ORLEN_TOOLS_DIR) : dir;
}

std::string quoted(const std::string &path) { return '"' + path + '"'; }

} // namespace

InstanceState claimSingleInstance(const std::string &name)
{
    // A lock file per user: flock() is dropped by the kernel when the process
    // ends, also when it is killed. Close-on-exec keeps started programs from
    // inheriting it.
    std::string dir = env("XDG_RUNTIME_DIR");
    std::string path = dir.empty() ? "/tmp/" + name + "-" + std::to_string(getuid()) + ".lock"
                                   : dir + "/" + name + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return InstanceState::First;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? InstanceState::AlreadyRunning : InstanceState::First;
    }
    return InstanceState::First; // fd stays open for the life of the process
}

std::string systemDriveRoot()
{
    std::string root = env("SystemDrive");
    if (root.empty())
        return "/";
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root.back() != '/')
        root += '/';
    return root;
}

std::string executableFolder()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf)
        return std::string();
    const std::string path(buf, size_t(n));
    const size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

WindowsRelease windowsRelease()
{
    const std::string v = productVersion();
    if (v == "7" || v.rfind("7sp", 0) == 0)
        return WindowsRelease::Windows7;
    if (v == "8")
        return WindowsRelease::Windows8;
    if (v == "8.1")
        return WindowsRelease::Windows8_1;
    if (v == "10")
        return WindowsRelease::Windows10;
    return WindowsRelease::Other;
}

std::string productVersion()
{
    std::string v = env(standin::windowsVar);
    return v.empty() ? std::string("10") : v;
}

int nativeProcessorArchitecture()
{
    const std::string forced = env(standin::archVar);
    if (forced == "x64")
        return 9;
    if (forced == "x86")
        return 0;
    if (forced == "none")
        return -1;
    struct utsname u {};
    if (::uname(&u) != 0)
        return 0;
    const std::string m = u.machine;
    if (m == "x86_64")
        return 9; // PROCESSOR_ARCHITECTURE_AMD64
    if (m == "aarch64")
        return 12; // PROCESSOR_ARCHITECTURE_ARM64
    if (m == "ia64")
        return 6;
    return 0; // PROCESSOR_ARCHITECTURE_INTEL
}

void setLibraryFailureReporter(void (*)(const char *))
{
    // Nothing here is loaded late.
}

void endProcess(int exitCode)
{
    std::fflush(nullptr);
    // exit_group: every thread stops, and no handler or destructor runs.
    ::_exit(exitCode);
}

uint64_t uptimeMilliseconds()
{
    const std::string forced = env(standin::uptimeVar);
    if (!forced.empty())
        return std::strtoull(forced.c_str(), nullptr, 10);
    timespec ts {};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        return 0;
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

namespace {

// This system's ping by full path, as the Windows one is.
std::string systemPing()
{
    for (const char *path : { "/usr/bin/ping", "/bin/ping", "/usr/sbin/ping", "/sbin/ping" })
        if (::access(path, X_OK) == 0)
            return path;
    return "/usr/bin/ping";
}

} // namespace

std::string pingCommand(const std::string &host, int waitMs)
{
    const int seconds = waitMs <= 1000 ? 1 : (waitMs + 999) / 1000;
    const std::string program = env(standin::pingVar);
    return quoted(program.empty() ? systemPing() : program) + " -c 1 -W " + std::to_string(seconds) + " "
        + host;
}

std::string pingReplyMarker() { return "ttl="; }

std::string hardwareQueryCommand(HardwareQuery query)
{
    // Our wmic stand-in takes the same arguments as the real one.
    const std::string wmic = quoted(toolsDir() + "/wmic");
    switch (query) {
    case HardwareQuery::BaseboardSerial:
        return wmic + " baseboard get serialnumber";
    case HardwareQuery::DiskSerial:
        return wmic + " diskdrive get SerialNumber";
    case HardwareQuery::CpuId:
        return wmic + " cpu get processorid";
    case HardwareQuery::MacAddress:
        return wmic + " nic where netconnectionid!=NULL get MacAddress";
    }
    return std::string();
}

std::string systeminfoProgram() { return toolsDir() + "/systeminfo"; }

std::string systemFolder() { return toolsDir(); }

// What Windows gives a label without a size of its own.
int defaultFontPointSize() { return 9; }

} // namespace platform
