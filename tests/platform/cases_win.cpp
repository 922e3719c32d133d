// Cases of the Windows implementation alone: the exact command lines it
// gives the programs the checks run, the release it reports, and a process
// end that runs no library's detach code.
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include "harness.h"
#include "support.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>

PLATFORM_CASE(command_lines)
{
    // Every program by full path in the system folder: a bare name is looked
    // up in the program's own folder and the current one first.
    wchar_t buf[MAX_PATH];
    const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    CHECK(n > 0 && n < MAX_PATH);
    char narrow[4 * MAX_PATH];
    const int len = WideCharToMultiByte(CP_UTF8, 0, buf, int(n), narrow, sizeof narrow, nullptr, nullptr);
    const std::string system(narrow, size_t(len > 0 ? len : 0));
    CHECK_EQ(platform::systemFolder(), system);
    CHECK(system.size() > 3 && system[1] == ':' && system[2] == '\\');

    CHECK_EQ(platform::pingCommand("img.orlen.example.com", 1000),
             '"' + system + "\\ping.exe\" img.orlen.example.com -n 1 -w 1000");
    CHECK_EQ(platform::pingReplyMarker(), "TTL");
    CHECK_EQ(platform::systeminfoProgram(), system + "\\systeminfo.exe");

    struct Row {
        platform::HardwareQuery query;
        const char *arguments;
    };
    const Row rows[] = {
        { platform::HardwareQuery::BaseboardSerial, " baseboard get serialnumber" },
        { platform::HardwareQuery::DiskSerial, " diskdrive get SerialNumber" },
        { platform::HardwareQuery::CpuId, " cpu get processorid" },
        { platform::HardwareQuery::MacAddress, " nic where netconnectionid!=NULL get MacAddress" },
    };
    for (const Row &row : rows)
        CHECK_EQ(platform::hardwareQueryCommand(row.query), '"' + system + "\\wbem\\wmic.exe\"" + row.arguments);
}

namespace {

// Wine answers version calls as the Windows release named for a program in
// HKCU\Software\Wine\AppDefaults\<program>\Version; empty: the prefix's own.
bool actAs(const wchar_t *release)
{
    const wchar_t *key = L"Software\\Wine\\AppDefaults\\platform-cases.exe";
    if (!*release) {
        const LSTATUS r = RegDeleteKeyW(HKEY_CURRENT_USER, key);
        return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
    }
    HKEY h;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr)
        != ERROR_SUCCESS)
        return false;
    const DWORD bytes = DWORD((wcslen(release) + 1) * sizeof(wchar_t));
    const bool ok = RegSetValueExW(h, L"Version", 0, REG_SZ,
                                   reinterpret_cast<const BYTE *>(release), bytes) == ERROR_SUCCESS;
    RegCloseKey(h);
    return ok;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Writes "<release class> <product version>" to the file named by its argument.
PLATFORM_ROLE(report_release)
{
    if (argc != 1)
        return 2;
    std::ofstream out(argv[0], std::ios::binary);
    out << int(platform::windowsRelease()) << ' ' << platform::productVersion();
    return out.flush() ? 0 : 3;
}

// The release as the kernel reports it, not as the manifest lets it appear,
// for each release Wine can act as.
PLATFORM_CASE(windows_release)
{
    using platform::WindowsRelease;
    struct Row {
        const wchar_t *wine;
        WindowsRelease release;
        const char *productVersion; // nullptr: not checked
    };
    const Row rows[] = {
        // A new Wine 8 prefix acts as Windows 7 SP1; asked for "win7"
        // explicitly it reports the server product type.
        { L"", WindowsRelease::Windows7, "7sp1" },
        { L"win7", WindowsRelease::Windows7, nullptr },
        { L"win8", WindowsRelease::Windows8, "8" },
        { L"win81", WindowsRelease::Windows8_1, "8.1" },
        { L"win10", WindowsRelease::Windows10, "10" },
        { L"win2008r2", WindowsRelease::Windows7, nullptr }, // servers join their client's class
        { L"vista", WindowsRelease::Other, "6.0sp2" },
        { L"winxp", WindowsRelease::Other, nullptr },
    };
    const support::TempDir temp;
    const std::string dir = temp.path();
    for (const Row &row : rows) {
        const std::string name = *row.wine ? std::string(row.wine, row.wine + wcslen(row.wine))
                                           : std::string("the prefix's release");
        t.note("acting as " + name);
        const std::string report = dir + "release-" + std::to_string(&row - rows) + ".txt";
        CHECK(actAs(row.wine));
        support::Child child;
        CHECK(child.start(support::programDir() + "platform-cases.exe",
                          { "--role", "report_release", report }));
        CHECK_EQ(child.waitExit(20000), 0);
        const std::string got = readFile(report);
        const std::string expected = std::to_string(int(row.release)) + ' ';
        CHECK_EQ(got.substr(0, expected.size()), expected);
        if (row.productVersion)
            CHECK_EQ(got.substr(expected.size()), row.productVersion);
    }
    t.note("back to the prefix's own release");
    CHECK(actAs(L""));
    CHECK_EQ(platform::systemDriveRoot(), "C:/");
}

// Loads the library that marks its detach, then ends: through the layer, or by
// returning from main as a program normally does.
PLATFORM_ROLE(end_with_library)
{
    if (argc != 3)
        return 2;
    // The test's folders have ASCII names.
    if (!SetEnvironmentVariableA("ORLEN_DETACH_MARKER", argv[0]))
        return 3;
    if (!LoadLibraryA((support::programDir() + "platform-detach.dll").c_str()))
        return 4;
    if (std::strcmp(argv[1], "layer") == 0)
        platform::endProcess(std::atoi(argv[2]));
    return std::atoi(argv[2]);
}

// Ending the process must not run the libraries' detach code: in the program
// that is the framework's teardown, and workers may still be running.
PLATFORM_CASE(end_process_skips_library_detach)
{
    const support::TempDir temp;
    const std::string dir = temp.path();
    CHECK(!dir.empty());
    for (const char *how : { "return", "layer" }) {
        t.note(std::string("ending by ") + how);
        const std::string marker = dir + "detached-" + how;
        support::Child child;
        CHECK(child.start(support::programDir() + "platform-cases.exe",
                          { "--role", "end_with_library", marker, how, "37" }));
        CHECK_EQ(child.waitExit(20000), 37);
        // A normal end detaches the library (so the mark is real); the layer's does not.
        const bool detachExpected = std::strcmp(how, "return") == 0;
        CHECK_EQ(support::fileExists(marker), detachExpected);
    }
}
