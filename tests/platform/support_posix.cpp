// Test support on the stand-in's systems.
#include "support.h"
#include "platform/posix/standin.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

bool Child::start(const std::string &program, const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    // The pointers borrow the strings' buffers, which stay alive until execv copies them in the
    // child.
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    // In the child only execv runs, so exit code 127 means the program itself could not be
    // started.
    if (pid == 0) {
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    m_handle = pid;
    return true;
}

bool Child::running()
{
    // Once the child has been reaped, the stored exit code stays and waitpid is never called on
    // that pid again.
    if (!m_handle || m_exited)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_t(m_handle), &status, WNOHANG);
    if (r == 0)
        return true;
    m_exited = true;
    // A normal exit gives its status, a signal gives 128 plus its number (137 after SIGKILL), and
    // a failed waitpid gives -1.
    m_exitCode = r < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

int Child::waitExit(int timeoutMs)
{
    // Polls every 10 ms. For timeoutMs 25 the checks come at 0, 10, 20 and 30, and the last one
    // returns -1 if the child still runs.
    for (int waited = 0; running(); waited += 10) {
        if (waited >= timeoutMs)
            return -1;
        sleepMs(10);
    }
    return m_exitCode;
}

void Child::kill()
{
    // The running() check keeps the signal from going to a pid that has already been reaped.
    if (running())
        ::kill(pid_t(m_handle), SIGKILL);
}

Child::~Child()
{
    // Killing first means the wait normally ends at once; it is still bounded at 10 s.
    kill();
    waitExit(10000);
}

std::string exeSuffix() { return std::string(); }

std::string programDir()
{
    char buf[PATH_MAX];
    // readlink does not terminate the buffer, so only n bytes are used. If it fails the path is
    // empty, rfind gives npos, npos + 1 is 0, and the result is "".
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path = n > 0 ? std::string(buf, size_t(n)) : std::string();
    return path.substr(0, path.rfind('/') + 1);
}

bool makeFolderLink(const std::string &link, const std::string &target)
{
    // Folder and file links are the same symlink call here.
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool makeFileLink(const std::string &link, const std::string &target)
{
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

int deepTreeLevels() { return 1100; }

bool removesFolderLinks() { return true; }

// unlink removes the link itself and leaves its target untouched.
bool removeFolderLink(const std::string &link) { return ::unlink(link.c_str()) == 0; }

void confineProcessLookup(const std::string &dir)
{
    ::setenv(platform::standin::processDirVar, dir.c_str(), 1);
}

void setEnv(const char *name, const std::string &value)
{
    // An empty value means unset, matching the Windows version.
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
}

// The umask is per process, so this affects every file created afterwards, in any thread.
void clearUmask() { ::umask(0); }

bool makeDriveLikeFolder(const std::string &path)
{
    // Sticky: others may create there, not rename or delete what is not
    // theirs, as users may not touch what the installer makes in C:\.
    return ::mkdir(path.c_str(), 01777) == 0 && ::chmod(path.c_str(), 01777) == 0;
}

namespace {

bool makeFile(const std::string &path, mode_t mode)
{
    // O_EXCL makes creation fail if anything, even a dangling link, is already at the path; the
    // mode is still reduced by the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    return fd >= 0 && ::close(fd) == 0;
}

} // namespace

// With the umask cleared: what a program asking for the usual 0666 gets.
bool makeOrdinaryFile(const std::string &path) { return makeFile(path, 0666); }

bool makeOpenFile(const std::string &path)
{
    // The chmod after creation sets 0666 whatever the umask took away.
    return makeFile(path, 0666) && ::chmod(path.c_str(), 0666) == 0;
}

bool othersMayChange(const std::string &path)
{
    struct stat st {};
    // lstat looks at a link itself; a path that cannot be examined counts as open to others.
    return ::lstat(path.c_str(), &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool passesProtectionOn() { return true; }
bool keepsSecurityDescriptors() { return false; }
bool inheritsFromParent(const std::string &) { return false; }

bool writeAndClose(int fd, const std::string &text)
{
    // A short write counts as a failure, and the descriptor is closed in either case.
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && written;
}

bool readOnlyBlocksDelete() { return false; } // deleting needs write access to the folder only
bool keepsCreationTime() { return false; }    // no call sets a birth time
int emulatedArchitecture() { return -1; }
int endedExitCode() { return -1; }            // SIGKILL leaves no exit code

} // namespace support
