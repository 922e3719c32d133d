// Where the installer's DLLs come from. It runs elevated from a folder anyone
// may have filled (Downloads), and Windows looks for a DLL that is not one of
// its known DLLs in the program's folder first. So the program imports only
// known DLLs directly; every other one is delay-loaded (cmake/delayload.cmake)
// and comes from the system folder alone:
//  - before anything else of the program runs (a TLS callback runs before the
//    C runtime and its static initialisers), the search of later loads and of
//    their own imports is limited to the system folder, where Windows has
//    SetDefaultDllDirectories (Windows 8 and later; Windows 7 only with
//    KB2533623);
//  - each delay-loaded DLL is loaded by its full system path from the helper's
//    notify hook; without SetDefaultDllDirectories with
//    LOAD_WITH_ALTERED_SEARCH_PATH, so that its imports are searched from the
//    system folder and not from the program's.
// Linked into the installer only.
#include "platform/platform.h"

#include <windows.h>
#include <delayimp.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

std::atomic<void (*)(const char *)> failureReporter { nullptr };
bool searchLimited = false;

void limitDllSearch()
{
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI *)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto setDefault = kernel ? reinterpret_cast<SetDefaultDllDirectoriesFn>(
                                   reinterpret_cast<void *>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
                             : nullptr;
#ifdef ORLEN_DLLSEARCH_AS_WITHOUT_DEFAULT_DIRECTORIES
    // The Wine test of the Windows 7 way builds a probe with this.
    setDefault = nullptr;
#endif
    searchLimited = setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

[[noreturn]] void fail(const std::string &line, int exitCode)
{
    if (auto report = failureReporter.load()) {
        report(line.c_str());
    } else {
        OutputDebugStringA((line + "\n").c_str());
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    platform::endProcess(exitCode);
}

std::string lastErrorText(DWORD error)
{
    char text[32];
    std::snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(error));
    return text;
}

// The delay-load helper's module name: a bare file name written by our own
// link; anything else is refused rather than searched for.
bool bareName(const char *name)
{
    if (!name || !*name)
        return false;
    for (const char *c = name; *c; ++c) {
        if (*c == '\\' || *c == '/' || *c == ':')
            return false;
    }
    return true;
}

HMODULE loadFromSystemFolder(const char *name)
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || !bareName(name))
        return nullptr;
    std::wstring path(folder, length);
    path += L'\\';
    for (const char *c = name; *c; ++c)
        path += wchar_t(static_cast<unsigned char>(*c));
    return LoadLibraryExW(path.c_str(), nullptr, searchLimited ? 0 : LOAD_WITH_ALTERED_SEARCH_PATH);
}

FARPROC WINAPI onDelayLoad(unsigned event, PDelayLoadInfo info)
{
    if (event != dliNotePreLoadLibrary)
        return nullptr;
    // Never null: the helper would then load the DLL by name itself.
    if (HMODULE module = loadFromSystemFolder(info->szDll))
        return reinterpret_cast<FARPROC>(module);
    fail(std::string("Could not load ") + (info->szDll ? info->szDll : "?")
             + " from the system folder (" + lastErrorText(GetLastError()) + ")",
         ERROR_MOD_NOT_FOUND);
}

FARPROC WINAPI onDelayLoadFailure(unsigned event, PDelayLoadInfo info)
{
    const char *dll = info->szDll ? info->szDll : "?";
    if (event == dliFailGetProc) {
        std::string function = info->dlp.fImportByName ? std::string(info->dlp.szProcName)
                                                       : "#" + std::to_string(info->dlp.dwOrdinal);
        fail(std::string("The system's ") + dll + " has no function " + function + " ("
                 + lastErrorText(info->dwLastError) + ")",
             ERROR_PROC_NOT_FOUND);
    }
    fail(std::string("Could not load ") + dll + " (" + lastErrorText(info->dwLastError) + ")",
         ERROR_MOD_NOT_FOUND);
}

void NTAPI onProcessEvent(PVOID, DWORD reason, PVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return;
    limitDllSearch();
    __pfnDliNotifyHook2 = onDelayLoad;
    __pfnDliFailureHook2 = onDelayLoadFailure;
}

} // namespace

// The loader calls the callbacks of the .CRT$XL* sections before the
// program's entry point.
extern "C" {
extern const PIMAGE_TLS_CALLBACK orlenDllSearchCallback;
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK orlenDllSearchCallback = onProcessEvent;
}

namespace platform {

void setLibraryFailureReporter(void (*report)(const char *line))
{
    failureReporter = report;
}

} // namespace platform
