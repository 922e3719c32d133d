// A library whose unload code leaves a mark: when the process detaches it, the
// file named by ORLEN_DETACH_MARKER is created. Shows whether a way of ending
// the process runs the libraries' detach code (the framework's teardown).
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_DETACH)
        return TRUE;
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"ORLEN_DETACH_MARKER", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return TRUE;
}
