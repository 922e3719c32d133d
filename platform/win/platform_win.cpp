// Windows implementation of the platform layer, against the Win32 API.
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>

#include "platform/platform.h"

#include <cstdio>
#include <vector>

namespace platform {

namespace {

std::wstring wide(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &out[0], n);
    return out;
}

std::string utf8(const std::wstring &w)
{
    if (w.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &out[0], n, nullptr, nullptr);
    return out;
}

FILETIME toFileTime(uint64_t v)
{
    FILETIME ft;
    ft.dwLowDateTime = DWORD(v & 0xFFFFFFFFu);
    ft.dwHighDateTime = DWORD(v >> 32);
    return ft;
}

uint64_t fromFileTime(const FILETIME &ft)
{
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// RtlGetVersion tells the truth where GetVersionEx answers for the manifest.
bool realVersion(OSVERSIONINFOEXW &info)
{
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOEXW *);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                          reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")))
                    : nullptr;
    return fn && fn(&info) == 0;
}

} // namespace

InstanceState claimSingleInstance(const std::string &name)
{
    // Never closed: the system releases it when the process ends.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(name).c_str());
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return InstanceState::AlreadyRunning;
    }
    return InstanceState::First;
}

std::string systemDriveRoot()
{
    wchar_t buf[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"SystemDrive", buf, MAX_PATH);
    std::string root = (n > 0 && n < MAX_PATH) ? utf8(std::wstring(buf, n)) : std::string("c:");
    for (char &c : root)
        if (c == '\\')
            c = '/';
    if (root.empty() || root.back() != '/')
        root += '/';
    return root;
}

std::string executableFolder()
{
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0)
            return std::string();
        if (n < buf.size()) {
            std::string path = utf8(std::wstring(buf.data(), n));
            for (char &c : path)
                if (c == '\\')
                    c = '/';
            return path.substr(0, path.rfind('/'));
        }
        buf.resize(buf.size() * 2); // truncated: ask again with more room
    }
}

namespace {

#ifndef PROCESS_QUERY_LIMITED_INFORMATION
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#endif

// A path as Windows reads it: "\\" separators, a doubled one counting once
// (C://Setup is C:\Setup), then made full.
std::wstring windowsPath(const std::string &path)
{
    std::wstring w;
    for (wchar_t c : wide(path)) {
        if (c == L'/')
            c = L'\\';
        // A leading pair (a share or a device path) stays as it is.
        if (c == L'\\' && w.size() > 1 && w.back() == L'\\')
            continue;
        w += c;
    }
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return w;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
    if (written == 0 || written >= n)
        return w;
    full.resize(written);
    return full;
}

// The program file of an open process; empty when it cannot be read.
std::wstring imagePath(HANDLE process)
{
    std::vector<wchar_t> buf(MAX_PATH);
    for (int tries = 0; tries < 4; ++tries) {
        DWORD size = DWORD(buf.size());
        if (QueryFullProcessImageNameW(process, 0, buf.data(), &size))
            return std::wstring(buf.data(), size);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
        buf.resize(buf.size() * 4);
    }
    return std::wstring();
}

bool samePath(const std::wstring &a, const std::wstring &b)
{
    return !a.empty() && CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

uint64_t creationTime(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return fromFileTime(created);
}

bool stillActive(HANDLE process)
{
    DWORD code = 0;
    return GetExitCodeProcess(process, &code) && code == STILL_ACTIVE
        && WaitForSingleObject(process, 0) != WAIT_OBJECT_0;
}

} // namespace

bool findProgram(const std::string &programPath, bool endIt)
{
    if (programPath.empty())
        return false;
    const std::wstring wanted = windowsPath(programPath);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    bool found = false;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok && !found; ok = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == self)
            continue;
        // The path is read from the handle that ends it: the id cannot name
        // another process between the two.
        const DWORD access = PROCESS_QUERY_LIMITED_INFORMATION | (endIt ? PROCESS_TERMINATE : 0);
        HANDLE process = OpenProcess(access, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        if (samePath(imagePath(process), wanted)) {
            found = true;
            if (endIt)
                TerminateProcess(process, 0);
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

struct StartedProgram::Process {
    HANDLE handle = nullptr; // held: the id names no other process meanwhile
    DWORD id = 0;
    uint64_t created = 0;
};

StartedProgram::StartedProgram() : m_process(new Process) {}

StartedProgram::~StartedProgram()
{
    if (m_process->handle)
        CloseHandle(m_process->handle);
    delete m_process;
}

bool StartedProgram::start(const std::string &program, const std::string &workDir)
{
    if (m_process->handle)
        return false;
    // The full path as the program to run: nothing is searched for.
    const std::wstring application = windowsPath(program);
    std::wstring commandLine = L"\"" + application + L"\"";
    const std::wstring folder = windowsPath(workDir);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    ZeroMemory(&info, sizeof info);
    if (!CreateProcessW(application.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &info))
        return false;
    CloseHandle(info.hThread);
    m_process->handle = info.hProcess;
    m_process->id = info.dwProcessId;
    m_process->created = creationTime(info.hProcess);
    return true;
}

bool StartedProgram::runs(const std::string &exeName) const
{
    if (!m_process->handle)
        return false;
    if (stillActive(m_process->handle))
        return true;
    if (exeName.empty())
        return false;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring wanted = wide(exeName);
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok && !found; ok = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != m_process->id || wanted != entry.szExeFile)
            continue;
        // A parent id outlives its process: a child made before ours was
        // started by an earlier holder of that id.
        HANDLE child = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!child)
            continue;
        found = creationTime(child) >= m_process->created && stillActive(child);
        CloseHandle(child);
    }
    CloseHandle(snapshot);
    return found;
}

bool setAttributesNormal(const std::string &path)
{
    const std::wstring w = wide(path);
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    return SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL) != 0;
}

bool isReadOnly(const std::string &path)
{
    const DWORD a = GetFileAttributesW(wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_REPARSE_POINT) && (a & FILE_ATTRIBUTE_READONLY);
}

namespace {

// Attributes as the entry itself has them: GetFileAttributesW and the find
// calls do not follow a reparse point.
bool changeReadOnly(const std::wstring &w, DWORD a, bool readOnly)
{
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
        return false;
    a = readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    // Only the attributes SetFileAttributesW takes.
    a &= ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
    return SetFileAttributesW(w.c_str(), a ? a : FILE_ATTRIBUTE_NORMAL) != 0;
}

// A reparse point is removed itself: RemoveDirectoryW takes a junction or a
// folder link away without looking into its target, DeleteFileW a file link.
bool removeEntry(const std::wstring &w, DWORD a)
{
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
        return ((a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str())) != 0;
    if (a & FILE_ATTRIBUTE_DIRECTORY)
        return false;
    if (a & FILE_ATTRIBUTE_READONLY)
        changeReadOnly(w, a, false);
    return DeleteFileW(w.c_str()) != 0;
}

bool removeTreeEntry(const std::wstring &w, DWORD a)
{
    if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT))
        return removeEntry(w, a);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((w + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..")
                removeTreeEntry(w + L"\\" + name, entry.dwFileAttributes);
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    if (a & FILE_ATTRIBUTE_READONLY)
        changeReadOnly(w, a, false);
    return RemoveDirectoryW(w.c_str()) != 0;
}

} // namespace

bool setReadOnly(const std::string &path, bool readOnly)
{
    const std::wstring w = wide(path);
    const DWORD a = GetFileAttributesW(w.c_str());
    return a != INVALID_FILE_ATTRIBUTES && changeReadOnly(w, a, readOnly);
}

PathKind pathKind(const std::string &path)
{
    const DWORD a = GetFileAttributesW(wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
            || error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE;
        return missing ? PathKind::Missing : PathKind::File;
    }
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
        return PathKind::Link;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

bool removeFile(const std::string &path)
{
    const std::wstring w = wide(path);
    const DWORD a = GetFileAttributesW(w.c_str());
    return a != INVALID_FILE_ATTRIBUTES && removeEntry(w, a);
}

bool removeTree(const std::string &path)
{
    const std::wstring w = wide(path);
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a != INVALID_FILE_ATTRIBUTES)
        removeTreeEntry(w, a);
    return pathKind(path) == PathKind::Missing;
}

bool makeRunnable(const std::string &path)
{
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// Administrators and SYSTEM: full control; everyone else: read and run
// (0x1200a9, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE). The OWNER RIGHTS entry
// leaves an owner who is an ordinary user no implicit right to rewrite the
// list. "P": nothing inherited from C:\, which gives every authenticated user
// Modify on what is created in it.
const wchar_t kProtectedFile[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;OW)(A;;0x1200a9;;;WD)";
// The same, passed on to every file and folder created inside.
const wchar_t kProtectedFolder[] =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;OW)(A;OICI;0x1200a9;;;WD)";

class Protection {
public:
    explicit Protection(const wchar_t *sddl)
    {
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = nullptr;
        m_attributes.bInheritHandle = FALSE;
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                             &m_attributes.lpSecurityDescriptor, nullptr);
    }
    ~Protection() { LocalFree(m_attributes.lpSecurityDescriptor); }
    Protection(const Protection &) = delete;
    Protection &operator=(const Protection &) = delete;
    SECURITY_ATTRIBUTES *attributes() { return m_attributes.lpSecurityDescriptor ? &m_attributes : nullptr; }

private:
    SECURITY_ATTRIBUTES m_attributes;
};

} // namespace

int createProtectedFile(const std::string &path)
{
    Protection protection(kProtectedFile);
    if (!protection.attributes())
        return -1;
    // CREATE_NEW fails on anything standing there, a link included, and the
    // file has its descriptor from the moment it exists. Nobody else may open
    // it while it is written.
    const std::wstring w = wide(path);
    HANDLE file = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, protection.attributes(),
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        DeleteFileW(w.c_str());
    }
    return fd;
}

bool createProtectedFolder(const std::string &path)
{
    Protection protection(kProtectedFolder);
    // Fails on anything standing there, a junction included.
    return protection.attributes() && CreateDirectoryW(wide(path).c_str(), protection.attributes()) != 0;
}

bool setFileTimes(const std::string &path, const uint64_t *creation, const uint64_t *access,
                  const uint64_t *write)
{
    if (pathKind(path) != PathKind::File)
        return false;
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME c, a, w;
    if (creation)
        c = toFileTime(*creation);
    if (access)
        a = toFileTime(*access);
    if (write)
        w = toFileTime(*write);
    const BOOL ok = SetFileTime(file, creation ? &c : nullptr, access ? &a : nullptr,
                                write ? &w : nullptr);
    CloseHandle(file);
    return ok != 0;
}

bool getFileTimes(const std::string &path, FileTimes &out)
{
    HANDLE file = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME c, a, w;
    const BOOL ok = GetFileTime(file, &c, &a, &w);
    CloseHandle(file);
    if (!ok)
        return false;
    out.creation = fromFileTime(c);
    out.access = fromFileTime(a);
    out.write = fromFileTime(w);
    return true;
}

bool fileTimeToLocalFileTime(uint64_t utc, uint64_t &local)
{
    const FILETIME in = toFileTime(utc);
    FILETIME result;
    if (!FileTimeToLocalFileTime(&in, &result))
        return false;
    local = fromFileTime(result);
    return true;
}

bool fileTimeToCalendar(uint64_t fileTime, CalendarTime &out)
{
    const FILETIME in = toFileTime(fileTime);
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&in, &st))
        return false;
    out.year = st.wYear;
    out.month = st.wMonth;
    out.day = st.wDay;
    out.hour = st.wHour;
    out.minute = st.wMinute;
    out.second = st.wSecond;
    out.milliseconds = st.wMilliseconds;
    return true;
}

bool getFileAttributes(const std::string &path, uint32_t &attributes)
{
    const DWORD a = GetFileAttributesW(wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return false;
    attributes = a;
    return true;
}

void endProcess(int exitCode)
{
    std::fflush(nullptr);
    // Not ExitProcess: it runs every DLL's detach code (the framework's static
    // destructors among them) after ending the other threads wherever they
    // stood, perhaps holding a lock that code needs. TerminateProcess on
    // ourselves runs nothing and does not return.
    TerminateProcess(GetCurrentProcess(), UINT(exitCode));
    ExitProcess(UINT(exitCode)); // only if terminating ourselves was refused
}

bool stderrIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

WindowsRelease windowsRelease()
{
    OSVERSIONINFOEXW v;
    if (!realVersion(v))
        return WindowsRelease::Other;
    if (v.dwMajorVersion == 6 && v.dwMinorVersion == 1)
        return WindowsRelease::Windows7;
    if (v.dwMajorVersion == 6 && v.dwMinorVersion == 2)
        return WindowsRelease::Windows8;
    if (v.dwMajorVersion == 6 && v.dwMinorVersion == 3)
        return WindowsRelease::Windows8_1;
    if (v.dwMajorVersion == 10 && v.dwMinorVersion == 0)
        return WindowsRelease::Windows10;
    return WindowsRelease::Other;
}

std::string productVersion()
{
    OSVERSIONINFOEXW v;
    if (!realVersion(v))
        return std::string();
    const bool workstation = v.wProductType == VER_NT_WORKSTATION;
    std::string name;
    if (v.dwMajorVersion == 6 && v.dwMinorVersion == 1)
        name = workstation ? "7" : "server2008r2";
    else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 2)
        name = workstation ? "8" : "server2012";
    else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 3)
        name = workstation ? "8.1" : "server2012r2";
    else if (v.dwMajorVersion == 10 && v.dwMinorVersion == 0)
        name = workstation ? "10" : (v.dwBuildNumber >= 17763 ? "server2019" : "server2016");
    else
        name = std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion);
    if (v.wServicePackMajor) {
        name += "sp" + std::to_string(v.wServicePackMajor);
        if (v.wServicePackMinor)
            name += "." + std::to_string(v.wServicePackMinor);
    }
    return name;
}

int nativeProcessorArchitecture()
{
    using GetNativeSystemInfoFn = void(WINAPI *)(LPSYSTEM_INFO);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto fn = kernel ? reinterpret_cast<GetNativeSystemInfoFn>(
                           reinterpret_cast<void *>(GetProcAddress(kernel, "GetNativeSystemInfo")))
                     : nullptr;
    if (!fn)
        return -1;
    SYSTEM_INFO info;
    ZeroMemory(&info, sizeof info);
    fn(&info);
    return info.wProcessorArchitecture;
}

uint64_t uptimeMilliseconds() { return GetTickCount64(); }

std::string pingCommand(const std::string &host, int waitMs)
{
    return "ping " + host + " -n 1 -w " + std::to_string(waitMs);
}

std::string pingReplyMarker() { return "TTL"; }

std::string hardwareQueryCommand(HardwareQuery query)
{
    switch (query) {
    case HardwareQuery::BaseboardSerial:
        return "wmic baseboard get serialnumber";
    case HardwareQuery::DiskSerial:
        return "wmic diskdrive get SerialNumber";
    case HardwareQuery::CpuId:
        return "wmic cpu get processorid";
    case HardwareQuery::MacAddress:
        return "wmic nic where netconnectionid!=NULL get MacAddress";
    }
    return std::string();
}

std::string systeminfoProgram() { return "systeminfo"; }

int defaultFontPointSize() { return 0; }

} // namespace platform
