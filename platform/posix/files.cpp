// Stand-in platform: processes from /proc, file attributes as mode bits, file
// times through utimensat/statx, links as symbolic links.
#include "platform/platform.h"
#include "platform/posix/standin.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace platform {

namespace {

// Path of the process's executable file (its name is not the 15-character
// comm); empty when it cannot be seen.
std::string executablePath(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    char buf[PATH_MAX];
    ssize_t n = ::readlink((proc + "/exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return std::string(); // kernel thread, zombie, or not ours to see
    std::string path(buf, size_t(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size()
        && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::string fileName(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder tests confine the lookup to, with a trailing slash; empty: all.
std::string processScope()
{
    const char *v = std::getenv(standin::processDirVar);
    if (!v || !*v)
        return std::string();
    char resolved[PATH_MAX];
    std::string dir = ::realpath(v, resolved) ? std::string(resolved) : std::string(v);
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

std::vector<pid_t> processIds()
{
    std::vector<pid_t> pids;
    if (DIR *dir = ::opendir("/proc")) {
        while (dirent *e = ::readdir(dir)) {
            char *end = nullptr;
            long pid = std::strtol(e->d_name, &end, 10);
            if (end && *end == '\0' && pid > 0)
                pids.push_back(pid_t(pid));
        }
        ::closedir(dir);
    }
    std::sort(pids.begin(), pids.end()); // the snapshot order: oldest ids first
    return pids;
}

// Never through a link: a link has no mode of its own to change.
bool changeMode(const std::string &path, mode_t add, mode_t remove)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    const mode_t mode = (st.st_mode & 07777 & ~remove) | add;
    return ::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

constexpr uint64_t kEpochDelta = 11644473600ULL; // seconds from 1601 to 1970
constexpr uint64_t kTicksPerSecond = 10000000ULL;

timespec toTimespec(uint64_t fileTime)
{
    timespec ts {};
    const uint64_t seconds = fileTime / kTicksPerSecond;
    ts.tv_sec = time_t(int64_t(seconds) - int64_t(kEpochDelta));
    ts.tv_nsec = long(fileTime % kTicksPerSecond) * 100;
    return ts;
}

uint64_t fromTimespec(int64_t sec, long nsec)
{
    return uint64_t(sec + int64_t(kEpochDelta)) * kTicksPerSecond + uint64_t(nsec / 100);
}

} // namespace

namespace {

// The path as /proc names a program file: its folder resolved, doubled
// slashes gone. A folder that cannot be resolved keeps its spelling.
std::string programFilePath(const std::string &path)
{
    std::string folder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    const std::string name = fileName(path);
    char resolved[PATH_MAX];
    if (!folder.empty() && ::realpath(folder.c_str(), resolved))
        folder = resolved;
    std::string out;
    for (char c : folder + '/' + name)
        if (c != '/' || out.empty() || out.back() != '/')
            out += c;
    return out;
}

bool inScope(const std::string &path, const std::string &scope)
{
    return scope.empty() || path.compare(0, scope.size(), scope) == 0;
}

// Whether the process's environment holds exactly this entry.
bool environmentHas(pid_t pid, const std::string &entry)
{
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string all;
    char buf[8192];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        all.append(buf, size_t(n));
    ::close(fd);
    const std::string wanted = entry + '\0';
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find('\0', at);
        if (all.compare(at, (end == std::string::npos ? all.size() : end + 1) - at, wanted) == 0)
            return true;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

} // namespace

bool findProgram(const std::string &programPath, bool endIt)
{
    if (programPath.empty())
        return false;
    const std::string wanted = programFilePath(programPath);
    const std::string scope = processScope();
    for (pid_t pid : processIds()) {
        const std::string path = executablePath(pid);
        if (path.empty() || path != wanted || !inScope(path, scope))
            continue;
        if (endIt)
            ::kill(pid, SIGKILL); // like TerminateProcess: no chance to clean up
        return true;
    }
    return false;
}

struct StartedProgram::Process {
    pid_t pid = 0;
    std::string mark; // NAME=VALUE in the environment of all it starts
};

StartedProgram::StartedProgram() : m_process(new Process) {}

StartedProgram::~StartedProgram()
{
    // Kept unreaped until now, so that its id named nothing else meanwhile.
    if (m_process->pid > 0)
        ::waitpid(m_process->pid, nullptr, WNOHANG);
    delete m_process;
}

bool StartedProgram::start(const std::string &program, const std::string &workDir)
{
    if (m_process->pid > 0)
        return false;
    static unsigned long starts = 0;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::string mark = std::string(standin::startedVar) + '=' + std::to_string(::getpid()) + '-'
        + std::to_string(++starts) + '-' + std::to_string(now.tv_sec) + '.' + std::to_string(now.tv_nsec);

    std::vector<std::string> environment;
    const std::string prefix = std::string(standin::startedVar) + '=';
    for (char **e = environ; e && *e; ++e)
        if (std::string(*e).compare(0, prefix.size(), prefix) != 0)
            environment.emplace_back(*e);
    environment.push_back(mark);
    std::vector<char *> envp;
    for (std::string &e : environment)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string programCopy = program;
    char *argv[] = { &programCopy[0], nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    // Its own session, no signal blocked or ignored: detached from ours.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return false;
    m_process->pid = pid;
    m_process->mark = mark;
    return true;
}

bool StartedProgram::runs(const std::string &exeName) const
{
    const pid_t started = m_process->pid;
    if (started <= 0)
        return false;
    // Still running: not yet waitable. WNOWAIT leaves it to the destructor.
    siginfo_t info {};
    if (::waitid(P_PID, id_t(started), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
        return true;
    if (exeName.empty())
        return false;
    const std::string scope = processScope();
    for (pid_t pid : processIds()) {
        if (pid == started)
            continue;
        const std::string path = executablePath(pid);
        if (!path.empty() && fileName(path) == exeName && inScope(path, scope)
            && environmentHas(pid, m_process->mark))
            return true;
    }
    return false;
}

bool setAttributesNormal(const std::string &path) { return changeMode(path, S_IWUSR, 0); }

bool isReadOnly(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR);
}

bool setReadOnly(const std::string &path, bool readOnly)
{
    return readOnly ? changeMode(path, 0, S_IWUSR | S_IWGRP | S_IWOTH) : changeMode(path, S_IWUSR, 0);
}

PathKind pathKind(const std::string &path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? PathKind::Missing : PathKind::File;
    if (S_ISLNK(st.st_mode))
        return PathKind::Link;
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::File;
}

bool removeFile(const std::string &path)
{
    switch (pathKind(path)) {
    case PathKind::Missing:
    case PathKind::Folder:
        return false;
    case PathKind::File:
        // As on Windows, where the read-only attribute refuses the deletion.
        setReadOnly(path, false);
        break;
    case PathKind::Link:
        break;
    }
    return ::unlink(path.c_str()) == 0;
}

bool removeTree(const std::string &path)
{
    std::string folderPath, name;
    if (!splitPath(path, folderPath, name))
        return false;
    // The folder holding it is taken as it is; below it nothing is followed.
    const int fd = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR;
    Folder folder;
    folder.adopt(fd);
    return removeTreeIn(folder, name);
}

bool makeRunnable(const std::string &path)
{
    return changeMode(path, S_IXUSR | S_IXGRP | S_IXOTH, 0);
}

// The mode is set on the descriptor, not left to the umask.
int createProtectedFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    if (::fchmod(fd, 0644) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return -1;
    }
    return fd;
}

namespace {

// The default ACL user::rwx group::r-x other::r-x (the kernel's xattr form):
// what is created inside takes no write for group and others, whatever the
// umask, as what is created in a protected folder inherits its descriptor on
// Windows. A file system without ACLs leaves only the folder protected.
bool protectInside(int fd)
{
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const struct {
        uint32_t version;
        Entry entries[3];
    } acl = { 2, { { 0x01, 7, ~0u }, { 0x04, 5, ~0u }, { 0x20, 5, ~0u } } };
    static_assert(sizeof acl == 28, "the kernel reads a header and three 8-byte entries");
    return ::fsetxattr(fd, "system.posix_acl_default", &acl, sizeof acl, 0) == 0 || errno == EOPNOTSUPP;
}

} // namespace

bool createProtectedFolder(const std::string &path)
{
    if (::mkdir(path.c_str(), 0755) != 0)
        return false;
    // O_NOFOLLOW: what is changed is the folder just made, or nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fchmod(fd, 0755) == 0 && protectInside(fd);
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool fileIdOf(int fd, FileId &out)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    out.volume = uint64_t(st.st_dev);
    out.file = uint64_t(st.st_ino);
    return true;
}

int openRegularFile(const std::string &path, FileId *id)
{
    // O_NONBLOCK: a pipe opens at once instead of waiting for a writer, and is
    // then refused like anything else that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1
        || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    if (id) {
        id->volume = uint64_t(st.st_dev);
        id->file = uint64_t(st.st_ino);
    }
    return fd;
}

bool setFileTimes(const std::string &path, const uint64_t *, const uint64_t *access,
                  const uint64_t *write)
{
    if (pathKind(path) != PathKind::File)
        return false; // like the Windows open of an existing file
    timespec times[2];
    times[0] = access ? toTimespec(*access) : timespec { 0, UTIME_OMIT };
    times[1] = write ? toTimespec(*write) : timespec { 0, UTIME_OMIT };
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool getFileTimes(const std::string &path, FileTimes &out)
{
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    out.access = fromTimespec(sx.stx_atime.tv_sec, long(sx.stx_atime.tv_nsec));
    out.write = fromTimespec(sx.stx_mtime.tv_sec, long(sx.stx_mtime.tv_nsec));
    out.creation = (sx.stx_mask & STATX_BTIME)
        ? fromTimespec(sx.stx_btime.tv_sec, long(sx.stx_btime.tv_nsec))
        : out.write;
    return true;
}

bool fileTimeToLocalFileTime(uint64_t utc, uint64_t &local)
{
    if (utc >= 0x8000000000000000ULL)
        return false;
    // Windows applies the zone's offset of now, daylight saving included,
    // whatever the instant converted.
    const time_t now = ::time(nullptr);
    struct tm tm {};
    if (!::localtime_r(&now, &tm))
        return false;
    const int64_t offset = int64_t(tm.tm_gmtoff) * int64_t(kTicksPerSecond);
    if (offset < 0 && uint64_t(-offset) > utc)
        return false;
    local = uint64_t(int64_t(utc) + offset);
    return true;
}

bool fileTimeToCalendar(uint64_t fileTime, CalendarTime &out)
{
    if (fileTime >= 0x8000000000000000ULL)
        return false;
    const uint64_t totalSeconds = fileTime / kTicksPerSecond;
    const int64_t secs = int64_t(totalSeconds % 86400);
    // Civil date of the day count (proleptic Gregorian, as Windows does);
    // 134774 days lie between 1601-01-01 and 1970-01-01.
    const int64_t z = int64_t(totalSeconds / 86400) - 134774 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    out.year = int(y);
    out.month = int(m);
    out.day = int(d);
    out.hour = int(secs / 3600);
    out.minute = int(secs / 60 % 60);
    out.second = int(secs % 60);
    out.milliseconds = int(fileTime % kTicksPerSecond / 10000);
    return true;
}

bool getFileAttributes(const std::string &path, uint32_t &attributes)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    attributes = S_ISDIR(st.st_mode) ? 0x10u : 0x20u;
    if (!(st.st_mode & S_IWUSR))
        attributes |= 0x1u;
    attributes |= 0x8000u | (uint32_t(st.st_mode & 0xFFFFu) << 16);
    return true;
}

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace platform
