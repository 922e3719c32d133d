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

// Converts UTF-8 to UTF-16 in two passes. The first call, with no output buffer, returns the count
// of wide characters needed, and the second fills a string of exactly that size. For example, "é"
// is two bytes and gives n = 1. Empty input returns early, because a zero length would make the
// size query answer 0, which reads as failure.
std::wstring wide(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &out[0], n);
    return out;
}

// The reverse of wide(), in the same two passes. A character outside the Basic Multilingual Plane
// arrives as a surrogate pair of two wchar_t and comes out as four bytes.
std::string utf8(const std::wstring &w)
{
    if (w.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// Splits a 64-bit count of 100-nanosecond ticks into the two 32-bit halves of a FILETIME, and
// fromFileTime joins them again, so fromFileTime(toFileTime(v)) == v for every v. For example,
// 0x100000005 gives high 1 and low 5.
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

// The given times of an open file; a null pointer leaves that one as it is.
bool setTimesOf(HANDLE file, const uint64_t *creation, const uint64_t *access, const uint64_t *write)
{
    FILETIME c, a, w;
    if (creation)
        c = toFileTime(*creation);
    if (access)
        a = toFileTime(*access);
    if (write)
        w = toFileTime(*write);
    // Each uninitialised FILETIME is passed only when its pointer was given, so no unset value
    // reaches SetFileTime.
    return SetFileTime(file, creation ? &c : nullptr, access ? &a : nullptr, write ? &w : nullptr) != 0;
}

// RtlGetVersion tells the truth where GetVersionEx answers for the manifest.
bool realVersion(OSVERSIONINFOEXW &info)
{
    // RtlGetVersion reads dwOSVersionInfoSize to learn that the extended layout is wanted, so the
    // size is set after zeroing. The function is looked up at run time in the already loaded
    // ntdll. A failed lookup or a nonzero status gives false.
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

// A named mutex marks the first instance. When a process already holds one of that name,
// CreateMutexW opens it and sets ERROR_ALREADY_EXISTS. This handle is then closed, and the mutex
// stays with its holder. A failed CreateMutexW (null handle) is reported as First.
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
    // n counts characters without the terminator. n >= MAX_PATH means the buffer was too small, so
    // the fallback "c:" is used then, as when the variable is unset.
    std::string root = (n > 0 && n < MAX_PATH) ? utf8(std::wstring(buf, n)) : std::string("c:");
    for (char &c : root)
        if (c == '\\')
            c = '/';
    // Backslashes become slashes and a slash is added, so "C:" ends as "C:/".
    if (root.empty() || root.back() != '/')
        root += '/';
    return root;
}

std::string executableFolder()
{
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        // When the path does not fit, GetModuleFileNameW truncates it and returns the buffer size,
        // so only n < size means the path is complete. The room doubles: 260, 520, 1040, and so
        // on.
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0)
            return std::string();
        if (n < buf.size()) {
            std::string path = utf8(std::wstring(buf.data(), n));
            for (char &c : path)
                if (c == '\\')
                    c = '/';
            // Cuts at the last slash: "C:/Program Files/App/app.exe" gives "C:/Program Files/App".
            return path.substr(0, path.rfind('/'));
        }
        buf.resize(buf.size() * 2); // truncated: ask again with more room
    }
}

namespace {

#ifndef PROCESS_QUERY_LIMITED_INFORMATION
// Where the headers lack this access right, its value is defined here.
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
    // Asked with no buffer, GetFullPathNameW returns the room needed including the terminator. On
    // success the second call returns the length without it, so written < n. On either failure the
    // separator-fixed path is returned unchanged. A relative path is made full against the current
    // folder.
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
    // size is in and out: on success it holds the characters written without the terminator. On
    // ERROR_INSUFFICIENT_BUFFER the room grows fourfold, 260, 1040, 4160, 16640, over at most four
    // tries. Any other error ends the loop and gives an empty string.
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
    // Compares ignoring case, as Windows compares file names. An empty a never matches, so a
    // process whose image cannot be read never counts as the wanted program.
    return !a.empty() && CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// The process's creation time in FILETIME ticks, or 0 when its times cannot be read.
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
    // A process may exit with a code equal to STILL_ACTIVE, so the zero-timeout wait on the handle
    // confirms the result: a signalled handle means the process has ended.
    return GetExitCodeProcess(process, &code) && code == STILL_ACTIVE
        && WaitForSingleObject(process, 0) != WAIT_OBJECT_0;
}

} // namespace

// Walks a snapshot of all processes, skipping id 0 and this process, and compares each image path,
// read from the opened process, with the full form of programPath. Processes that cannot be opened
// are skipped. It returns whether a match was found. The outcome of TerminateProcess is not
// checked.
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
    // The loop stops at the first match, so a single call finds or ends one process even when
    // several run the same program.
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

// The state of a started program, kept apart from the header: the process handle, its id, and its
// creation time.
struct StartedProgram::Process {
    HANDLE handle = nullptr; // held: the id names no other process meanwhile
    // Compared with each snapshot entry's parent id in runs().
    DWORD id = 0;
    // Creation time of the started process. Children created before it belong to an earlier
    // process that had the same id.
    uint64_t created = 0;
};

// Each StartedProgram owns one Process, which the destructor frees together with any handle it
// holds.
StartedProgram::StartedProgram() : m_process(new Process) {}

StartedProgram::~StartedProgram()
{
    if (m_process->handle)
        CloseHandle(m_process->handle);
    delete m_process;
}

bool StartedProgram::start(const std::string &program, const std::string &workDir)
{
    // One start per object: while a handle is held, a second start is refused.
    if (m_process->handle)
        return false;
    // The full path as the program to run: nothing is searched for.
    const std::wstring application = windowsPath(program);
    // The command line is only the quoted program path, so the program receives no arguments
    // beyond its own name.
    std::wstring commandLine = L"\"" + application + L"\"";
    const std::wstring folder = windowsPath(workDir);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    ZeroMemory(&info, sizeof info);
    // CreateProcessW may write into the command-line buffer, so it gets the writable string rather
    // than c_str(). No handles are inherited, and a null environment passes this process's
    // environment on.
    if (!CreateProcessW(application.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &info))
        return false;
    // Only the process is watched, so the handle of its first thread is closed at once.
    CloseHandle(info.hThread);
    m_process->handle = info.hProcess;
    m_process->id = info.dwProcessId;
    m_process->created = creationTime(info.hProcess);
    return true;
}

// True while the started process itself lives. Once it has ended, a child named exeName whose
// parent id is ours, created no earlier than ours and still active, counts as running in its
// place. The name is compared exactly against the snapshot's file name.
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
        // A child whose creation time is earlier than ours does not count, even with a matching
        // parent id.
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
    // A reparse point is left alone and reported as false. FILE_ATTRIBUTE_NORMAL clears every
    // settable attribute, read-only among them.
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    return SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL) != 0;
}

bool isReadOnly(const std::string &path)
{
    const DWORD a = GetFileAttributesW(wide(path).c_str());
    // False for a missing path and for any reparse point, whatever its attributes.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_REPARSE_POINT) && (a & FILE_ATTRIBUTE_READONLY);
}

namespace {

// Attributes as the entry itself has them: GetFileAttributesW and the find
// calls do not follow a reparse point.
bool changeReadOnly(const std::wstring &w, DWORD a, bool readOnly)
{
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
        return false;
    // Only the read-only bit changes, and the other attributes the entry had are kept.
    a = readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    // Only the attributes SetFileAttributesW takes.
    a &= ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
    // A file whose only attribute was read-only ends with none set, so FILE_ATTRIBUTE_NORMAL is
    // passed instead of zero.
    return SetFileAttributesW(w.c_str(), a ? a : FILE_ATTRIBUTE_NORMAL) != 0;
}

// A reparse point is removed itself: RemoveDirectoryW takes a junction or a
// folder link away without looking into its target, DeleteFileW a file link.
bool removeEntry(const std::wstring &w, DWORD a)
{
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
        return ((a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str())) != 0;
    // A plain folder is never removed here: the result is false.
    if (a & FILE_ATTRIBUTE_DIRECTORY)
        return false;
    // DeleteFileW refuses a read-only file, so the bit is cleared first. The result of clearing is
    // not checked, and a refusal then shows as DeleteFileW failing.
    if (a & FILE_ATTRIBUTE_READONLY)
        changeReadOnly(w, a, false);
    return DeleteFileW(w.c_str()) != 0;
}

} // namespace

bool setReadOnly(const std::string &path, bool readOnly)
{
    const std::wstring w = wide(path);
    const DWORD a = GetFileAttributesW(w.c_str());
    // The attributes are read first so that everything but the read-only bit is written back as it
    // was.
    return a != INVALID_FILE_ATTRIBUTES && changeReadOnly(w, a, readOnly);
}

PathKind pathKind(const std::string &path)
{
    const DWORD a = GetFileAttributesW(wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // Not found, invalid name and name too long count as Missing. Any other failure, such as a
        // refused access, counts as File: something may stand there.
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
            || error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE;
        return missing ? PathKind::Missing : PathKind::File;
    }
    // Tested before the folder bit, so a junction to a folder is Link, not Folder.
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
        return PathKind::Link;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

bool removeFile(const std::string &path)
{
    const std::wstring w = wide(path);
    const DWORD a = GetFileAttributesW(w.c_str());
    // A missing entry gives false. Otherwise the attributes of the entry itself choose how
    // removeEntry removes it.
    return a != INVALID_FILE_ATTRIBUTES && removeEntry(w, a);
}

// ---- Acting inside an open folder --------------------------------------------

namespace {

// What we call of ntdll, declared here: a handle-relative open is only there.
namespace nt {
using Status = LONG;
// Lengths are in bytes, not characters, and no terminator is needed: "setup" has length 10.
struct UnicodeString {
    USHORT length;
    USHORT maximumLength;
    PWSTR buffer;
};
// The layout NtCreateFile reads. A rootDirectory handle makes objectName relative to that open
// folder.
struct ObjectAttributes {
    ULONG length;
    HANDLE rootDirectory;
    UnicodeString *objectName;
    ULONG attributes;
    PVOID securityDescriptor;
    PVOID securityQualityOfService;
};
// Filled by NtCreateFile with the final status and, in information, what the open did.
struct IoStatusBlock {
    union {
        Status status;
        PVOID pointer;
    };
    ULONG_PTR information;
};
using CreateFileFn = Status(NTAPI *)(PHANDLE, ACCESS_MASK, ObjectAttributes *, IoStatusBlock *, PLARGE_INTEGER,
                                     ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
constexpr ULONG kCaseInsensitive = 0x40; // OBJ_CASE_INSENSITIVE, as Win32 names match
// Failure statuses compared against NtCreateFile's result. Read as LONG they are negative, so the
// status >= 0 test counts each of them as failure.
constexpr Status kNameNotFound = Status(0xC0000034);
constexpr Status kPathNotFound = Status(0xC000003A);
constexpr Status kNameCollision = Status(0xC0000035);
constexpr Status kNotADirectory = Status(0xC0000103);
constexpr Status kIsADirectory = Status(0xC00000BA);
constexpr Status kAccessDenied = Status(0xC0000022);

CreateFileFn createFile()
{
    // Looked up once, in a function-local static. It is null where ntdll has no such export, and
    // openRelative then fails with kAccessDenied.
    static const CreateFileFn fn = reinterpret_cast<CreateFileFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    return fn;
}
} // namespace nt

// Others may read, write, delete or rename the entry while this handle is open.
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Enough to list a folder, pass through it and read its attributes. SYNCHRONIZE is needed for
// synchronous I/O on the handle.
constexpr ULONG kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

HANDLE handleOf(const Folder &folder) { return reinterpret_cast<HANDLE>(folder.native()); }

// The handle behind a C runtime descriptor, or INVALID_HANDLE_VALUE.
HANDLE handleOf(int fd) { return fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE; }

bool validName(const std::string &name)
{
    // Backslash and colon are refused as well as slash, so a name cannot reach another folder, a
    // drive or a stream of the file.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos
        && name.find('\0') == std::string::npos;
}

// NtCreateFile of a name relative to the open folder; never follows a
// reparse point at the name (FILE_OPEN_REPARSE_POINT).
nt::Status openRelative(HANDLE parent, const std::wstring &name, ACCESS_MASK access, ULONG share,
                        ULONG disposition, ULONG options, HANDLE &out)
{
    out = INVALID_HANDLE_VALUE;
    const nt::CreateFileFn create = nt::createFile();
    // The byte length must fit the USHORT fields: 32767 characters make 65534 bytes, the most that
    // fits. A longer name, or a missing NtCreateFile, is answered with kAccessDenied.
    if (!create || name.size() > 32767)
        return nt::kAccessDenied;
    nt::UnicodeString text { USHORT(name.size() * sizeof(wchar_t)), USHORT(name.size() * sizeof(wchar_t)),
                             const_cast<PWSTR>(name.c_str()) };
    // Names match case-insensitively, as they do through the Win32 calls.
    nt::ObjectAttributes object { sizeof(nt::ObjectAttributes), parent, &text, nt::kCaseInsensitive, nullptr, nullptr };
    nt::IoStatusBlock io {};
    HANDLE h = nullptr;
    // SYNCHRONIZE is always added because FILE_SYNCHRONOUS_IO_NONALERT needs it.
    // FILE_ATTRIBUTE_NORMAL only matters when a file is created.
    const nt::Status status = create(&h, access | SYNCHRONIZE, &object, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                                     options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    // A non-negative status is success or information. On failure the status is translated with
    // RtlNtStatusToDosError into a Win32 error, so lastErrorNumber and lastErrorText describe it.
    if (status >= 0)
        out = h;
    else if (const auto toError = reinterpret_cast<ULONG(NTAPI *)(nt::Status)>(reinterpret_cast<void *>(
                 GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError"))))
        SetLastError(toError(status));
    return status;
}

OpenStatus statusOf(nt::Status status)
{
    // Name and path not found are both Missing. FILE_DIRECTORY_FILE meeting a file, or
    // FILE_NON_DIRECTORY_FILE meeting a folder, gives WrongKind. Every other failure, access
    // denied included, is Failed.
    switch (status) {
    case nt::kNameNotFound:
    case nt::kPathNotFound:
        return OpenStatus::Missing;
    case nt::kNameCollision:
        return OpenStatus::Exists;
    case nt::kNotADirectory:
    case nt::kIsADirectory:
        return OpenStatus::WrongKind;
    default:
        return OpenStatus::Failed;
    }
}

bool attributesOf(HANDLE h, DWORD &attributes)
{
    // Read through the handle, so the attributes belong to exactly the entry that was opened, not
    // to whatever the name may name by now.
    FILE_ATTRIBUTE_TAG_INFO info {};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info))
        return false;
    attributes = info.FileAttributes;
    return true;
}

// A junction or folder link has both bits set and is not plain, so the walks never enter one.
bool isPlainFolder(DWORD a) { return (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT); }

// The read-only attribute through the handle (0: a time left as it is).
bool setReadOnlyOf(HANDLE h, bool readOnly)
{
    FILE_BASIC_INFO info {};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info))
        return false;
    DWORD a = info.FileAttributes;
    // Nothing is written when the bit already has the wanted value. Writing needs
    // FILE_WRITE_ATTRIBUTES on the handle.
    if (bool(a & FILE_ATTRIBUTE_READONLY) == readOnly)
        return true;
    a = readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    FILE_BASIC_INFO change {};
    change.FileAttributes = a ? a : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(h, FileBasicInfo, &change, sizeof change) != 0;
}

// Marks the open entry for deletion (done when the last handle closes); a
// reparse point goes itself. A read-only one is made writable first.
bool disposeOf(HANDLE h, DWORD attributes)
{
    // Deleting a read-only entry is refused, so the bit is cleared first. A failure there is not
    // checked, and the disposition call reports the outcome.
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        setReadOnlyOf(h, false);
    FILE_DISPOSITION_INFO dispose {};
    dispose.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

// An entry opened to be removed: listing (for a folder), its attributes and
// deletion. Without the right to list or change it (a file we may not read),
// opened to be removed only.
nt::Status openForRemoval(HANDLE parent, const std::wstring &name, HANDLE &h)
{
    const ULONG share = kShareAll;
    // FILE_OPEN_FOR_BACKUP_INTENT lets a folder open through this call and lets a holder of the
    // backup and restore privileges pass access checks.
    nt::Status status = openRelative(parent, name, DELETE | kFolderAccess | FILE_WRITE_ATTRIBUTES, share, FILE_OPEN,
                                     FILE_OPEN_FOR_BACKUP_INTENT, h);
    // Only a refused access leads to the narrower retry. Any other failure is returned as it is.
    if (status == nt::kAccessDenied)
        status = openRelative(parent, name, DELETE | FILE_READ_ATTRIBUTES, share, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT, h);
    return status;
}

// The names in the open folder.
bool listNames(HANDLE folder, std::vector<std::wstring> &names)
{
    names.clear();
    std::vector<char> buffer(64 * 1024);
    // The first call uses the restart class, so the listing begins at the first entry even on a
    // handle that was listed before. Later calls continue where the last one stopped.
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(folder, kind, buffer.data(), DWORD(buffer.size())))
            return GetLastError() == ERROR_NO_MORE_FILES;
        kind = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const auto *entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(buffer.data() + at);
            // FileNameLength is in bytes: 10 bytes give a name of 5 characters.
            const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                names.push_back(name);
            // Entries in the buffer form a chain linked by NextEntryOffset, which is 0 on the last
            // one.
            if (!entry->NextEntryOffset)
                break;
            at += entry->NextEntryOffset;
        }
    }
}

// Removes everything in the folder open at top, then the folder itself (by
// its handle, which is closed). Each level is opened relative to the one
// above and kept open until it is gone, so no path is ever looked up again
// and no path length limits the depth.
void removeFolderContents(HANDLE top, DWORD topAttributes)
{
    // One folder being emptied: its handle and attributes, whether it has been listed, and the
    // handles of its plain subfolders that are still waiting to be entered.
    struct Level {
        HANDLE handle;
        DWORD attributes;
        bool listed;
        std::vector<std::pair<HANDLE, DWORD>> folders;
    };
    std::vector<Level> stack;
    // All subfolder handles of a folder are opened while it is listed, and each stays open until
    // its own level has been emptied and popped.
    stack.push_back({ top, topAttributes, false, {} });
    std::vector<std::wstring> names;
    while (!stack.empty()) {
        // A reference into stack. push_back may move the elements, so after pushing a level the
        // loop continues at once and never uses level again.
        Level &level = stack.back();
        if (!level.listed) {
            level.listed = true;
            if (listNames(level.handle, names)) {
                for (const std::wstring &name : names) {
                    HANDLE child;
                    DWORD a = 0;
                    // An entry that cannot be opened stays, and so does every folder above it,
                    // because marking a non-empty folder fails.
                    if (openForRemoval(level.handle, name, child) < 0)
                        continue;
                    if (!attributesOf(child, a)) {
                        CloseHandle(child);
                        continue;
                    }
                    if (isPlainFolder(a)) {
                        level.folders.emplace_back(child, a);
                        continue;
                    }
                    // Files and reparse points are marked and closed at once, which removes them
                    // unless another handle keeps them open.
                    disposeOf(child, a);
                    CloseHandle(child);
                }
            }
        }
        // Subfolders are taken last first, and each is emptied completely before the next.
        if (!level.folders.empty()) {
            const auto next = level.folders.back();
            level.folders.pop_back();
            stack.push_back({ next.first, next.second, false, {} });
            continue;
        }
        // Reached only after every child level has been closed, so the folder is marked when its
        // marked children have already gone.
        disposeOf(level.handle, level.attributes);
        CloseHandle(level.handle);
        stack.pop_back();
    }
}

// The folder holding a path, opened following what leads there (it is the
// caller's: the working folder, the temporary folder).
bool openContaining(const std::string &path, Folder &folder, std::wstring &name)
{
    std::string folderPath, last;
    if (!splitPath(path, folderPath, last))
        return false;
    // The folder path is opened following any reparse points on the way.
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all. folder takes over
    // the handle.
    HANDLE h = CreateFileW(wide(folderPath).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    folder.adopt(reinterpret_cast<intptr_t>(h));
    name = wide(last);
    return true;
}

} // namespace

void Folder::close()
{
    // The handle is reset to kNone, so a second call closes nothing.
    if (m_handle != kNone)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = kNone;
}

bool splitPath(const std::string &path, std::string &folder, std::string &name)
{
    // Examples: "C:\Setup\" gives folder "C:/" and name "Setup". "setup" gives folder ".". "C:\",
    // "/" and "C:setup" are refused.
    auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
    auto trim = [&](std::string p) {
        while (p.size() > 1 && isSeparator(p.back()))
            p.pop_back();
        if (!p.empty() && p.back() == ':')
            p += '/'; // "C:" alone is the current folder of drive C
        return p;
    };
    const std::string trimmed = trim(path);
    const auto slash = trimmed.find_last_of("/\\");
    // The last character is a separator only when trim added one after a drive, so the path is a
    // root.
    if (trimmed.empty() || slash == trimmed.size() - 1)
        return false; // a root
    if (slash == std::string::npos) {
        // A bare name with a colon, such as "C:setup", names a place on a drive, not a name in the
        // current folder.
        if (trimmed.find(':') != std::string::npos)
            return false;
        folder = ".";
        name = trimmed;
    } else {
        folder = trim(trimmed.substr(0, slash + 1));
        name = trimmed.substr(slash + 1);
    }
    return validName(name);
}

// Keeps the handle when it is a plain folder; a reparse point or anything
// else is closed and told apart.
static OpenStatus adoptPlainFolder(HANDLE h, Folder &out)
{
    DWORD a = 0;
    if (!attributesOf(h, a) || !isPlainFolder(a)) {
        CloseHandle(h);
        // When the attributes cannot be read, a stays 0 and the result is WrongKind.
        return (a & FILE_ATTRIBUTE_REPARSE_POINT) ? OpenStatus::Link : OpenStatus::WrongKind;
    }
    out.adopt(reinterpret_cast<intptr_t>(h));
    return OpenStatus::Ok;
}

OpenStatus openFolder(const std::string &path, Folder &out, bool followLast)
{
    out.close();
    std::string trimmed = path;
    // Trailing separators go except one right after a colon, so "C:\\" becomes "C:\", the root,
    // and not "C:", the current folder of drive C.
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\') && trimmed[trimmed.size() - 2] != ':')
        trimmed.pop_back();
    // With followLast false, FILE_FLAG_OPEN_REPARSE_POINT opens a final reparse point itself,
    // which adoptPlainFolder then refuses as Link. Errors other than not found give Failed.
    HANDLE h = CreateFileW(wide(trimmed).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | (followLast ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? OpenStatus::Missing
                                                                                : OpenStatus::Failed;
    }
    return adoptPlainFolder(h, out);
}

namespace {

// Opens (or creates) a folder at the name, refusing a reparse point.
OpenStatus folderIn(const Folder &parent, const std::string &name, ULONG disposition, Folder &out)
{
    out.close();
    if (!parent.isOpen() || !validName(name))
        return OpenStatus::Failed;
    HANDLE h;
    // FILE_WRITE_ATTRIBUTES is requested so that setPermissions and makeWritable can later change
    // the opened folder. FILE_DIRECTORY_FILE turns a file at the name into WrongKind, and
    // FILE_CREATE turns a taken name into Exists.
    const nt::Status status = openRelative(handleOf(parent), wide(name), kFolderAccess | FILE_WRITE_ATTRIBUTES,
                                           kShareAll, disposition, FILE_DIRECTORY_FILE, h);
    if (status < 0)
        return statusOf(status);
    return adoptPlainFolder(h, out);
}

} // namespace

OpenStatus openFolderIn(const Folder &parent, const std::string &name, Folder &out)
{
    return folderIn(parent, name, FILE_OPEN, out);
}

OpenStatus createFolderIn(const Folder &parent, const std::string &name, Folder &out, bool openExisting)
{
    // Created anew or, when openExisting is set and the name is taken, opened. Whatever stands
    // there must then be a plain folder. Without openExisting, Exists is returned as it is.
    const OpenStatus status = folderIn(parent, name, FILE_CREATE, out);
    if (status == OpenStatus::Exists && openExisting)
        return folderIn(parent, name, FILE_OPEN, out);
    return status;
}

PathKind kindIn(const Folder &parent, const std::string &name)
{
    if (!parent.isOpen() || !validName(name))
        return PathKind::Missing;
    HANDLE h;
    // No kind is demanded, so both files and folders open. Failures other than Missing count as
    // File: something stands there.
    const nt::Status status = openRelative(handleOf(parent), wide(name), FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, h);
    if (status < 0)
        return statusOf(status) == OpenStatus::Missing ? PathKind::Missing : PathKind::File;
    DWORD a = 0;
    const bool known = attributesOf(h, a);
    CloseHandle(h);
    if (!known)
        return PathKind::File;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
        return PathKind::Link;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

int createFileIn(const Folder &parent, const std::string &name, OpenStatus *status)
{
    OpenStatus dummy;
    OpenStatus &result = status ? *status : dummy;
    // Starts as Failed, so every early return, including the one after a failed wrap, reports
    // failure.
    result = OpenStatus::Failed;
    if (!parent.isOpen() || !validName(name))
        return -1;
    // FILE_CREATE fails on anything standing there, a link included; the file
    // takes what the folder passes on (a protected folder its protection).
    HANDLE h;
    // Others may only read the new file while it is open. DELETE is requested so that the file can
    // be marked for removal when wrapping it fails.
    const nt::Status created = openRelative(handleOf(parent), wide(name), GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE,
                                            FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE, h);
    if (created < 0) {
        result = statusOf(created);
        return -1;
    }
    // On success the descriptor owns the handle, and closing fd closes it. On failure the handle
    // is still ours.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        disposeOf(h, 0);
        CloseHandle(h);
        return -1;
    }
    result = OpenStatus::Ok;
    return fd;
}

int openRegularFileIn(const Folder &parent, const std::string &name, FileAccess access, OpenStatus *status)
{
    OpenStatus dummy;
    OpenStatus &result = status ? *status : dummy;
    result = OpenStatus::Failed;
    if (!parent.isOpen() || !validName(name))
        return -1;
    // Writing is append only: this handle cannot overwrite bytes already in the file.
    const ACCESS_MASK rights = access == FileAccess::Read ? GENERIC_READ : FILE_APPEND_DATA | FILE_READ_ATTRIBUTES;
    HANDLE h;
    const nt::Status opened = openRelative(handleOf(parent), wide(name), rights, kShareAll, FILE_OPEN,
                                           FILE_NON_DIRECTORY_FILE, h);
    if (opened < 0) {
        result = statusOf(opened);
        return -1;
    }
    DWORD a = 0;
    BY_HANDLE_FILE_INFORMATION info {};
    // Reparse points are refused as Link. A file with more than one hard link, or whose
    // information cannot be read, is refused as WrongKind.
    if (!attributesOf(h, a) || (a & FILE_ATTRIBUTE_REPARSE_POINT) || !GetFileInformationByHandle(h, &info)
        || info.nNumberOfLinks != 1) {
        CloseHandle(h);
        result = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? OpenStatus::Link : OpenStatus::WrongKind;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                                   access == FileAccess::Read ? _O_RDONLY | _O_BINARY : _O_WRONLY | _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return -1;
    }
    result = OpenStatus::Ok;
    return fd;
}

bool removeFileIn(const Folder &parent, const std::string &name)
{
    if (!parent.isOpen() || !validName(name))
        return false;
    HANDLE h;
    if (openForRemoval(handleOf(parent), wide(name), h) < 0)
        return false;
    DWORD a = 0;
    // Plain folders are refused. Files and reparse points are marked, and they are removed when
    // the last handle to them closes.
    const bool removed = attributesOf(h, a) && !isPlainFolder(a) && disposeOf(h, a);
    CloseHandle(h);
    return removed;
}

bool removeEmptyFolderIn(const Folder &parent, const std::string &name)
{
    if (!parent.isOpen() || !validName(name))
        return false;
    HANDLE h;
    // FILE_DIRECTORY_FILE refuses a file at the name. Marking a folder that still holds entries
    // fails, so only an empty one goes.
    if (openRelative(handleOf(parent), wide(name), DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                     FILE_DIRECTORY_FILE, h) < 0)
        return false;
    DWORD a = 0;
    const bool removed = attributesOf(h, a) && disposeOf(h, a);
    CloseHandle(h);
    return removed;
}

bool removeTreeIn(const Folder &parent, const std::string &name)
{
    if (!parent.isOpen() || !validName(name))
        return false;
    const std::wstring w = wide(name);
    HANDLE h;
    const nt::Status status = openForRemoval(handleOf(parent), w, h);
    // A name that is already gone counts as removed.
    if (statusOf(status) == OpenStatus::Missing)
        return true;
    if (status >= 0) {
        // The kind is read from the handle that is then used.
        DWORD a = 0;
        // When the kind cannot be read, nothing is removed, and the final check reports what is
        // still there.
        if (!attributesOf(h, a)) {
            CloseHandle(h);
        } else if (isPlainFolder(a)) {
            removeFolderContents(h, a); // closes h
        } else {
            disposeOf(h, a);
            CloseHandle(h);
        }
    }
    // Gone once the last handle closed; still held open elsewhere, it stays.
    return kindIn(parent, name) == PathKind::Missing;
}

// Works through the containing folder, opened by path. When that folder cannot be opened, the call
// succeeds only if the path is missing.
bool removeTree(const std::string &path)
{
    Folder folder;
    std::wstring name;
    if (!openContaining(path, folder, name))
        return pathKind(path) == PathKind::Missing;
    return removeTreeIn(folder, utf8(name));
}

bool setPermissions(int fd, unsigned mode)
{
    const HANDLE h = handleOf(fd);
    // Only the owner write bit (0200) matters: 0644 leaves the file writable, 0444 makes it
    // read-only. This needs a handle with FILE_WRITE_ATTRIBUTES.
    return h != INVALID_HANDLE_VALUE && setReadOnlyOf(h, !(mode & 0200));
}

bool setPermissions(const Folder &folder, unsigned mode)
{
    return folder.isOpen() && setReadOnlyOf(handleOf(folder), !(mode & 0200));
}

bool makeWritable(const Folder &folder) { return folder.isOpen() && setReadOnlyOf(handleOf(folder), false); }

// _close also closes the handle the descriptor wraps.
bool closeFile(int fd) { return fd >= 0 && _close(fd) == 0; }

int openForReading(const std::string &path)
{
    // Shared as a reading program shares a file: others may go on writing.
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0)
        CloseHandle(file);
    return fd;
}

int64_t readFrom(int fd, void *data, uint32_t size)
{
    const HANDLE h = handleOf(fd);
    DWORD n = 0;
    // Reads through the handle directly, bypassing the C runtime's buffering and translation. n is
    // 0 at end of file. On failure it returns -1, and GetLastError tells why.
    if (h == INVALID_HANDLE_VALUE || !ReadFile(h, data, size, &n, nullptr))
        return -1;
    return n;
}

int64_t seekIn(int fd, int64_t offset, int origin)
{
    const HANDLE h = handleOf(fd);
    LARGE_INTEGER distance, position;
    distance.QuadPart = offset;
    // FILE_BEGIN, FILE_CURRENT and FILE_END are 0, 1 and 2.
    if (h == INVALID_HANDLE_VALUE || origin < 0 || origin > 2
        || !SetFilePointerEx(h, distance, &position, DWORD(origin)))
        return -1;
    return position.QuadPart;
}

// Meaningful only right after the call that failed, before another call can change it.
uint32_t lastErrorNumber() { return GetLastError(); }

std::string lastErrorText()
{
    const DWORD error = GetLastError();
    wchar_t *text = nullptr;
    // FormatMessageW allocates the text itself, and LocalFree releases it. Freeing a null pointer
    // does nothing when no message was found.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring w = n ? std::wstring(text, n) : L"error " + std::to_wstring(error);
    LocalFree(text);
    // Trailing line breaks and full stops are dropped: "Access is denied.\r\n" becomes "Access is
    // denied". Unknown codes read "error N".
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.'))
        w.pop_back();
    return utf8(w);
}

// Times are FILETIME ticks, and a null pointer leaves that time unchanged.
bool setFileTimes(int fd, const uint64_t *creation, const uint64_t *access, const uint64_t *write)
{
    const HANDLE h = handleOf(fd);
    return h != INVALID_HANDLE_VALUE && setTimesOf(h, creation, access, write);
}

bool makeRunnable(const std::string &path)
{
    // Nothing has to change for a file to run here, so this only reports whether the path exists.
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

// Turns an SDDL string into the security attributes for a create call. The descriptor is allocated
// by the conversion and freed in the destructor. attributes() is null when the conversion failed,
// so callers create nothing rather than create without protection. Copying is deleted because two
// copies would both free one descriptor.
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
    // The descriptor is applied at creation, so the file never exists without it.
    HANDLE file = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, protection.attributes(),
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    // When wrapping fails, the handle is closed and the new file is deleted by its path.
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

// The volume serial number and the 64-bit file index identify one file on that volume while it
// exists, so equal FileIds mean one file.
bool fileIdOf(int fd, FileId &out)
{
    BY_HANDLE_FILE_INFORMATION info;
    const HANDLE file = handleOf(fd);
    if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info))
        return false;
    out.volume = info.dwVolumeSerialNumber;
    out.file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

int openRegularFile(const std::string &path, FileId *id)
{
    // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS; a reparse
    // point opens as itself and is refused below.
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    BY_HANDLE_FILE_INFORMATION info;
    // FILE_TYPE_DISK rules out pipes and devices. Folders, reparse points and files with more than
    // one link are refused too.
    const bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info)
        && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        && info.nNumberOfLinks == 1;
    const int fd = regular ? _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY) : -1;
    if (fd < 0) {
        CloseHandle(file);
        return -1;
    }
    // id is filled only on success.
    if (id) {
        id->volume = info.dwVolumeSerialNumber;
        id->file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    return fd;
}

bool setFileTimes(const std::string &path, const uint64_t *creation, const uint64_t *access,
                  const uint64_t *write)
{
    // Only File passes. Folders, links and missing paths are refused, while a path whose
    // attributes cannot be read counts as File.
    if (pathKind(path) != PathKind::File)
        return false;
    // Opened without sharing, so this fails while anyone else has the file open.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = setTimesOf(file, creation, access, write);
    CloseHandle(file);
    return ok;
}

bool getFileTimes(const std::string &path, FileTimes &out)
{
    // FILE_FLAG_BACKUP_SEMANTICS lets folders be read as well. All sharing is allowed, so files
    // held open by others can still be read.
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

// Both values are FILETIME ticks. local is untouched when the conversion fails.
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
    // Fields are copied as SYSTEMTIME gives them: month 1 to 12, day of the month from 1. out is
    // untouched on failure.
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
    // The raw attribute bits of the entry at the path.
    attributes = a;
    return true;
}

void endProcess(int exitCode)
{
    // TerminateProcess runs none of the runtime's exit code, so the C streams are flushed here
    // first.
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
    // GetConsoleMode succeeds only for a console handle, so stderr redirected to a file or a pipe
    // gives false.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

WindowsRelease windowsRelease()
{
    OSVERSIONINFOEXW v;
    if (!realVersion(v))
        return WindowsRelease::Other;
    // Only the version numbers are compared, so a server release with the same numbers maps to the
    // same value: 6.3 gives Windows8_1 on either.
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
    // Example: 6.1 on a workstation with service pack 1 gives "7sp1". 10.0 on a server with build
    // 17763 or later gives "server2019". An unknown 5.1 gives "5.1".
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
    // -1 where kernel32 lacks GetNativeSystemInfo. Otherwise the result is the
    // PROCESSOR_ARCHITECTURE_* value of the machine's processor, even for a 32-bit process on a
    // 64-bit system.
    if (!fn)
        return -1;
    SYSTEM_INFO info;
    ZeroMemory(&info, sizeof info);
    fn(&info);
    return info.wProcessorArchitecture;
}

// Milliseconds since boot, in 64 bits, so the count does not wrap.
uint64_t uptimeMilliseconds() { return GetTickCount64(); }

std::string systemFolder()
{
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        // On success GetSystemDirectoryW returns the length without the terminator. When the room
        // is too small, it returns the room needed including the terminator, so n >= size means
        // ask again with n.
        const UINT n = GetSystemDirectoryW(buf.data(), UINT(buf.size()));
        if (n == 0)
            return std::string();
        if (n < buf.size())
            return utf8(std::wstring(buf.data(), n));
        buf.resize(n); // n: the room needed
    }
}

namespace {

// A program of the system folder by full path, quoted as one word of a
// command line.
std::string systemProgram(const char *relative)
{
    // Quoted so that a system folder whose path has spaces stays one word.
    return '"' + systemFolder() + '\\' + relative + '"';
}

} // namespace

std::string pingCommand(const std::string &host, int waitMs)
{
    // One echo request (-n 1), waiting at most waitMs milliseconds (-w). host is inserted as it
    // is.
    return systemProgram("ping.exe") + " " + host + " -n 1 -w " + std::to_string(waitMs);
}

// Text whose presence in ping's output marks that a reply came back.
std::string pingReplyMarker() { return "TTL"; }

std::string hardwareQueryCommand(HardwareQuery query)
{
    // wmic is run from the wbem folder of the system folder, by full path. An unhandled query
    // value gives an empty command.
    const std::string wmic = systemProgram("wbem\\wmic.exe");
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

// Returned unquoted, unlike systemProgram.
std::string systeminfoProgram() { return systemFolder() + "\\systeminfo.exe"; }

int defaultFontPointSize() { return 0; }

} // namespace platform
