// Test support on Windows (and under Wine).
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include "support.h"

namespace support {

namespace {

std::wstring wide(const std::string &s)
{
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
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

} // namespace

bool Child::start(const std::string &program, const std::vector<std::string> &args)
{
    std::wstring commandLine = quoted(program);
    for (const std::string &a : args)
        commandLine += L" " + quoted(a);
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(wide(program).c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    m_handle = reinterpret_cast<intptr_t>(pi.hProcess);
    return true;
}

bool Child::running()
{
    if (!m_handle || m_exited)
        return false;
    const HANDLE process = reinterpret_cast<HANDLE>(m_handle);
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT)
        return true;
    DWORD code = 0;
    m_exited = true;
    m_exitCode = GetExitCodeProcess(process, &code) ? int(code) : -1;
    return false;
}

int Child::waitExit(int timeoutMs)
{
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
    if (m_handle)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

std::string exeSuffix() { return ".exe"; }

std::string programDir()
{
    char buf[MAX_PATH * 3];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    std::string path(buf, n);
    return path.substr(0, path.find_last_of("\\/") + 1);
}

void confineProcessLookup(const std::string &) {}

bool readOnlyBlocksDelete() { return true; }

// Wine stores no creation time: it reads back as the last-write time.
bool keepsCreationTime() { return !underWine(); }

int emulatedArchitecture()
{
    SYSTEM_INFO info;
    ZeroMemory(&info, sizeof info);
    GetSystemInfo(&info);
    return info.wProcessorArchitecture;
}

int endedExitCode() { return 0; }

} // namespace support
