// PlatformNap: a program that only sleeps (milliseconds from its argument,
// else from PLATFORM_NAP_MS, default one minute) for the process lookup cases
// to find and end. With PLATFORM_NAP_HANDOVER naming a program, it starts that
// one detached instead, as setup programs hand over to a copy of themselves,
// and ends at once.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

constexpr const char *handoverVar = "PLATFORM_NAP_HANDOVER";

bool startDetached(const std::string &program)
{
#ifdef _WIN32
    SetEnvironmentVariableA(handoverVar, nullptr);
    std::string commandLine = '"' + program + '"';
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
#else
    // As detached starts go here: a session of its own, and no longer our
    // child (its parent becomes init).
    ::unsetenv(handoverVar);
    const pid_t middle = ::fork();
    if (middle < 0)
        return false;
    if (middle == 0) {
        ::setsid();
        if (::fork() == 0) {
            ::execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(middle, &status, 0) == middle;
#endif
}

} // namespace

int main(int argc, char **argv)
{
    if (const char *next = std::getenv(handoverVar); next && *next)
        return startDetached(next) ? 0 : 1;
    const char *fromEnv = std::getenv("PLATFORM_NAP_MS");
    const long ms = argc > 1 ? std::strtol(argv[1], nullptr, 10)
                             : (fromEnv && *fromEnv ? std::strtol(fromEnv, nullptr, 10) : 60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
}
