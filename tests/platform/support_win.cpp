// Test support on Windows (and under Wine).
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <io.h>

#include "support.h"

#include <cstring>
#include <vector>

namespace support {

namespace {

std::wstring wide(const std::string &s)
{
    // The first call only measures. Empty or unconvertible input gives n = 0 and an empty result,
    // and the second call is skipped.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &out[0], n);
    return out;
}

std::wstring quoted(const std::string &arg)
{
    // Our arguments hold no quotes; quoting keeps spaces together.
    return L"\"" + wide(arg) + L"\"";
}

bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // The test is whether ntdll exports that function at all.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool isReparsePoint(const std::wstring &path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    // A missing path yields INVALID_FILE_ATTRIBUTES and so answers false.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The mount-point form of REPARSE_DATA_BUFFER (a driver kit header has it).
struct MountPointReparseBuffer {
    DWORD tag;
    // Counts the bytes after the 8-byte head formed by tag, dataLength and reserved.
    WORD dataLength;
    WORD reserved;
    // The offsets and lengths are in bytes and are measured from pathBuffer.
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
    // Variable length: the substitute name, its terminator, the print name and its terminator
    // follow here.
    WCHAR pathBuffer[1];
};

// A junction, as any user can make one on Windows.
bool makeJunction(const std::wstring &link, const std::wstring &target)
{
    // The junction starts as an empty folder that receives the reparse data; it is removed again
    // if that data cannot be set.
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    // Backup semantics let CreateFileW open a folder, and FILE_FLAG_OPEN_REPARSE_POINT opens the
    // folder itself rather than anything it points to.
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool made = false;
    if (h != INVALID_HANDLE_VALUE) {
        wchar_t full[MAX_PATH];
        // A relative target is made absolute, because the substitute name must be a full path.
        const DWORD n = GetFullPathNameW(target.c_str(), MAX_PATH, full, nullptr);
        const std::wstring print(full, n);
        const std::wstring substitute = L"\\??\\" + print;
        const WORD subBytes = WORD(substitute.size() * sizeof(WCHAR));
        const WORD printBytes = WORD(print.size() * sizeof(WCHAR));
        // The zero fill supplies substituteOffset 0 and both terminators; the extra 4 bytes hold
        // those two WCHAR terminators.
        std::vector<char> buffer(sizeof(MountPointReparseBuffer) + subBytes + printBytes + 4, 0);
        auto *m = reinterpret_cast<MountPointReparseBuffer *>(buffer.data());
        m->tag = IO_REPARSE_TAG_MOUNT_POINT;
        m->substituteLength = subBytes;
        // The print name starts right after the substitute name and its terminator.
        m->printOffset = WORD(subBytes + sizeof(WCHAR));
        m->printLength = printBytes;
        memcpy(m->pathBuffer, substitute.c_str(), subBytes);
        memcpy(reinterpret_cast<char *>(m->pathBuffer) + m->printOffset, print.c_str(), printBytes);
        m->dataLength = WORD(8 + subBytes + printBytes + 2 * sizeof(WCHAR));
        DWORD bytes = 0;
        // The size passed is dataLength plus the 8-byte head, 44 bytes in the example.
        made = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, m, DWORD(m->dataLength + 8), nullptr, 0,
                               &bytes, nullptr) != 0;
        CloseHandle(h);
    }
    if (!made)
        RemoveDirectoryW(link.c_str());
    return made;
}

// Wine 8 makes no reparse point of its own (CreateSymbolicLinkW answers TRUE
// and makes nothing, FSCTL_SET_REPARSE_POINT is not supported), but it runs
// host programs: the host's ln makes the link, its rm removes it.
bool runHost(const wchar_t *program, const std::wstring &arguments, const std::wstring &link, bool linkWanted)
{
    // The program goes on the command line unquoted; the host paths used here contain no spaces.
    std::wstring commandLine = std::wstring(program) + L" " + arguments;
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    // The host path becomes a Wine drive path, e.g. /bin/ln becomes Z:\bin\ln.
    std::wstring path = L"Z:" + std::wstring(program);
    for (wchar_t &c : path)
        if (c == L'/')
            c = L'\\';
    if (!CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    // Wine does not see a host program end: wait for its link.
    for (int waited = 0; isReparsePoint(link) != linkWanted && waited < 20000; waited += 20)
        Sleep(20);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // The result rests on the link's state, not on anything the host program reports.
    return isReparsePoint(link) == linkWanted;
}

std::string unixName(const std::wstring &path)
{
    using UnixName = char *(CDECL *)(LPCWSTR);
    // The function is looked up at run time, so outside Wine toUnix is null and the result is
    // empty.
    const auto toUnix = reinterpret_cast<UnixName>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char *name = toUnix ? toUnix(path.c_str()) : nullptr;
    const std::string result = name ? name : "";
    // The name comes from the process heap and is released there.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

bool makeHostLink(const std::wstring &link, const std::wstring &target)
{
    const std::string from = unixName(target), to = unixName(link);
    // ln -s takes the target first and the link second, and both paths must have host names.
    return !from.empty() && !to.empty()
        && runHost(L"/bin/ln", L"-s \"" + wide(from) + L"\" \"" + wide(to) + L"\"", link, true);
}

} // namespace

bool Child::start(const std::string &program, const std::vector<std::string> &args)
{
    // Each part is quoted so that paths with spaces stay one argument.
    std::wstring commandLine = quoted(program);
    for (const std::string &a : args)
        commandLine += L" " + quoted(a);
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    // CreateProcessW may write into the command line, hence the mutable buffer. The explicit
    // program name means no search path is used.
    if (!CreateProcessW(wide(program).c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &si, &pi))
        return false;
    // Only the process handle is kept; it is closed in the destructor.
    CloseHandle(pi.hThread);
    m_handle = reinterpret_cast<intptr_t>(pi.hProcess);
    return true;
}

bool Child::running()
{
    if (!m_handle || m_exited)
        return false;
    const HANDLE process = reinterpret_cast<HANDLE>(m_handle);
    // A zero timeout only polls: WAIT_TIMEOUT means still running, and any other answer records an
    // exit code.
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT)
        return true;
    DWORD code = 0;
    m_exited = true;
    m_exitCode = GetExitCodeProcess(process, &code) ? int(code) : -1;
    return false;
}

int Child::waitExit(int timeoutMs)
{
    // One blocking wait instead of polling; the running() afterwards decides between the exit code
    // and -1 for a timeout.
    if (running())
        WaitForSingleObject(reinterpret_cast<HANDLE>(m_handle), DWORD(timeoutMs));
    return running() ? -1 : m_exitCode;
}

void Child::kill()
{
    if (running())
        TerminateProcess(reinterpret_cast<HANDLE>(m_handle), 1);
}

Child::~Child()
{
    kill();
    waitExit(10000);
    // The handle is closed only after the wait, since running() and waitExit use it.
    if (m_handle)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

std::string exeSuffix() { return ".exe"; }

std::string programDir()
{
    char buf[MAX_PATH * 3];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    std::string path(buf, n);
    // Both separators are accepted; with no separator, npos + 1 gives "".
    return path.substr(0, path.find_last_of("\\/") + 1);
}

bool makeFolderLink(const std::string &link, const std::string &target)
{
    const std::wstring l = wide(link), t = wide(target);
    // The host link is tried only under Wine and only after the junction fails.
    if (!makeJunction(l, t) && underWine())
        makeHostLink(l, t);
    // Success is judged by the attribute, so either route counts.
    return isReparsePoint(l);
}

bool makeFileLink(const std::string &link, const std::string &target)
{
    // 2: SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (developer mode); an
    // administrator needs no flag.
    const std::wstring l = wide(link), t = wide(target);
    // Without developer mode the flag makes the call fail, and the call is repeated without it.
    if (!CreateSymbolicLinkW(l.c_str(), t.c_str(), 2))
        CreateSymbolicLinkW(l.c_str(), t.c_str(), 0);
    return isReparsePoint(l);
}

int deepTreeLevels() { return 400; }

// Wine's RemoveDirectoryW on a host link removes the (empty) target instead.
bool removesFolderLinks() { return !underWine(); }

bool removeFolderLink(const std::string &link)
{
    const std::wstring l = wide(link);
    if (!underWine())
        return RemoveDirectoryW(l.c_str()) != 0;
    const std::string name = unixName(l);
    // runHost waits until the path is no longer a reparse point.
    return !name.empty() && runHost(L"/bin/rm", L"-f \"" + wide(name) + L"\"", l, false);
}

void confineProcessLookup(const std::string &) {}

void setEnv(const char *name, const std::string &value)
{
    // A null value deletes the variable, so empty means unset, as in the POSIX version.
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
}

// The tests' Wine server runs with the umask cleared (wine/wine-server.sh).
void clearUmask() {}

namespace {

bool createWith(const std::wstring &path, const wchar_t *sddl, bool folder)
{
    SECURITY_ATTRIBUTES sa;
    sa.nLength = sizeof sa;
    sa.bInheritHandle = FALSE;
    sa.lpSecurityDescriptor = nullptr;
    // With no descriptor string, creation uses the default security inherited from the parent.
    if (sddl && !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                      &sa.lpSecurityDescriptor, nullptr))
        return false;
    bool made;
    if (folder) {
        made = CreateDirectoryW(path.c_str(), sddl ? &sa : nullptr) != 0;
    } else {
        // CREATE_NEW fails if anything is already at the path.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, sddl ? &sa : nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        made = h != INVALID_HANDLE_VALUE;
        if (made)
            CloseHandle(h);
    }
    // Frees the descriptor made by the conversion.
    LocalFree(sa.lpSecurityDescriptor);
    return made;
}

// The descriptor of the root of a Windows system drive: Authenticated Users
// may create folders in it and Modify what is created below it.
const wchar_t kDriveRoot[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
                             L"(A;OICIIO;SDGXGWGR;;;AU)(A;;0x4;;;AU)";

bool isOthers(PSID sid)
{
    // These three well-known groups count as "others"; each SID is built into a buffer of the
    // maximum SID size.
    for (WELL_KNOWN_SID_TYPE type : { WinWorldSid, WinAuthenticatedUserSid, WinBuiltinUsersSid }) {
        BYTE buffer[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof buffer;
        if (CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer))
            return true;
    }
    return false;
}

bool readDacl(const std::string &path, PACL &dacl, PSECURITY_DESCRIPTOR &sd)
{
    // The DACL points into sd, so freeing sd with LocalFree releases both; callers must do so.
    return GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, &dacl, nullptr, &sd) == ERROR_SUCCESS;
}

} // namespace

bool makeDriveLikeFolder(const std::string &path) { return createWith(wide(path), kDriveRoot, true); }
bool makeOrdinaryFile(const std::string &path) { return createWith(wide(path), nullptr, false); }
// The single entry allows everyone, a group isOthers counts.
bool makeOpenFile(const std::string &path) { return createWith(wide(path), L"D:(A;;FA;;;WD)", false); }

bool othersMayChange(const std::string &path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // A descriptor that cannot be read counts as open to others.
    if (!readDacl(path, dacl, sd))
        return true; // cannot tell
    bool may = !dacl; // no DACL: everyone may do everything
    // Any one of these rights is enough to count as a change.
    const DWORD changes = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES
        | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    // Only allow entries are considered, so a deny entry never offsets an allow.
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            continue;
        const auto *header = static_cast<ACE_HEADER *>(entry);
        // Inherit-only entries are for what is created inside, not for it.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        // SidStart is the first field of the SID inside the entry.
        if ((allowed->Mask & changes) && isOthers(&allowed->SidStart))
            may = true;
    }
    LocalFree(sd);
    return may;
}

bool passesProtectionOn() { return !underWine(); }
bool keepsSecurityDescriptors() { return !underWine(); }

bool inheritsFromParent(const std::string &path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // An unreadable descriptor counts as inheriting.
    if (!readDacl(path, dacl, sd))
        return true;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool known = GetSecurityDescriptorControl(sd, &control, &revision) != 0;
    LocalFree(sd);
    // SE_DACL_PROTECTED set means the DACL takes nothing from the parent.
    return !known || !(control & SE_DACL_PROTECTED);
}

bool writeAndClose(int fd, const std::string &text)
{
    // A short write counts as a failure, and the descriptor is closed in either case.
    const bool written = _write(fd, text.data(), unsigned(text.size())) == int(text.size());
    return _close(fd) == 0 && written;
}

bool readOnlyBlocksDelete() { return true; }

// Wine stores no creation time: it reads back as the last-write time.
bool keepsCreationTime() { return !underWine(); }

int emulatedArchitecture()
{
    SYSTEM_INFO info;
    ZeroMemory(&info, sizeof info);
    // GetSystemInfo, unlike GetNativeSystemInfo, reports the architecture the process runs as.
    GetSystemInfo(&info);
    return info.wProcessorArchitecture;
}

int endedExitCode() { return 0; }

} // namespace support
