// A DLL as someone might leave it beside the installer or in its current
// folder, under the name of a system DLL: on loading it appends one line to
// the file named by ORLEN_PLANTED_LOG, "<process file> <its own file>", and
// does nothing else. (Under Wine a module's path can name a planted file while
// Wine's built-in runs, so only its entry point tells that it was loaded.)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t log[MAX_PATH], process[MAX_PATH], module[MAX_PATH];
    if (!GetEnvironmentVariableW(L"ORLEN_PLANTED_LOG", log, MAX_PATH)
        || !GetModuleFileNameW(nullptr, process, MAX_PATH) || !GetModuleFileNameW(self, module, MAX_PATH))
        return TRUE;
    char line[3 * 2 * MAX_PATH + 4];
    int n = WideCharToMultiByte(CP_UTF8, 0, process, -1, line, sizeof line, nullptr, nullptr);
    if (n <= 0)
        return TRUE;
    line[n - 1] = ' ';
    const int m = WideCharToMultiByte(CP_UTF8, 0, module, -1, line + n, int(sizeof line) - n - 2, nullptr, nullptr);
    if (m <= 0)
        return TRUE;
    n += m - 1;
    line[n++] = '\n';
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line, DWORD(n), &written, nullptr);
        CloseHandle(file);
    }
    return TRUE;
}
