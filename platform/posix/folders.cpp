// Stand-in platform: acting inside open folders with the *at() calls, never
// following a link (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW).
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool validName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

int fdOf(const Folder &folder) { return int(folder.native()); }

OpenStatus statusOf(int error)
{
    switch (error) {
    case ENOENT:
        return OpenStatus::Missing;
    case ELOOP: // O_NOFOLLOW met a link
        return OpenStatus::Link;
    case ENOTDIR:
        return OpenStatus::WrongKind;
    case EEXIST:
        return OpenStatus::Exists;
    default:
        return OpenStatus::Failed;
    }
}

// A folder opened with O_DIRECTORY whose name was not a link: the open says
// ELOOP for a link, ENOTDIR for anything else; tell them apart.
OpenStatus folderOpenStatus(int dirFd, const char *name, int error)
{
    if (error == ENOTDIR) {
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return OpenStatus::Link;
    }
    return statusOf(error);
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The names in the folder open at fd, read through a descriptor of its own.
bool listNames(int fd, std::vector<std::string> &names)
{
    names.clear();
    const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (listing < 0)
        return false;
    DIR *dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return false;
    }
    ::rewinddir(dir);
    while (dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return true;
}

using Identity = std::pair<dev_t, ino_t>;

Identity identity(const struct stat &st) { return { st.st_dev, st.st_ino }; }

// unlinkat, and once more after giving the folder's owner write back (a
// read-only folder of an earlier run, as the read-only attribute on Windows).
bool unlinkIn(int dirFd, const char *name, int flags)
{
    if (::unlinkat(dirFd, name, flags) == 0 || errno == ENOENT)
        return true;
    if (errno != EACCES && errno != EPERM)
        return false;
    struct stat st {};
    if (::fstat(dirFd, &st) != 0 || (st.st_mode & S_IWUSR))
        return false;
    ::fchmod(dirFd, (st.st_mode & 07777) | S_IWUSR);
    return ::unlinkat(dirFd, name, flags) == 0 || errno == ENOENT;
}

// Empties the folder open at top, depth first. Only the folder being worked
// on and top are open, so no depth runs out of descriptors: going back up
// opens ".." of the current folder, and only when that is the very folder
// gone down from (same device and inode); else whatever was moved is left and
// the walk starts over from top, where everything left is found again.
bool emptyFolder(int top)
{
    struct Frame {
        Identity parent; // the folder holding it
        std::string name; // its name there
    };
    std::vector<Frame> path;
    std::set<Identity> stuck; // entries that could not be removed: not tried again
    int cur = top;
    int restarts = 0;
    std::vector<std::string> names;
    // Someone adding as fast as this removes does not hold it here forever.
    for (long steps = 0; steps < 10000000; ++steps) {
        std::string down;
        if (listNames(cur, names)) {
            for (const std::string &name : names) {
                struct stat st {};
                if (::fstatat(cur, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || stuck.count(identity(st)))
                    continue;
                if (S_ISDIR(st.st_mode)) {
                    if (down.empty())
                        down = name;
                } else if (!unlinkIn(cur, name.c_str(), 0)) {
                    stuck.insert(identity(st));
                }
            }
        }
        if (!down.empty()) {
            struct stat here {};
            const int child = ::openat(cur, down.c_str(), kFolderFlags);
            if (child < 0) {
                // A link or file took its place since: it goes as one.
                if ((errno == ELOOP || errno == ENOTDIR) && unlinkIn(cur, down.c_str(), 0))
                    continue;
                struct stat st {};
                if (::fstatat(cur, down.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    stuck.insert(identity(st));
                continue;
            }
            ::fstat(cur, &here);
            path.push_back({ identity(here), down });
            if (cur != top)
                ::close(cur);
            cur = child;
            continue;
        }
        // Empty, as far as it goes.
        if (path.empty())
            return stuck.empty();
        const Frame frame = path.back();
        path.pop_back();
        int up = top;
        if (!path.empty()) {
            up = ::openat(cur, "..", kFolderFlags);
            struct stat st {};
            if (up >= 0 && (::fstat(up, &st) != 0 || identity(st) != frame.parent)) {
                ::close(up);
                up = -1;
            }
        }
        struct stat self {};
        ::fstat(cur, &self);
        ::close(cur);
        if (up < 0) {
            // Moved away meanwhile: start again from the top.
            path.clear();
            cur = top;
            if (++restarts > 100)
                return false;
            continue;
        }
        if (!unlinkIn(up, frame.name.c_str(), AT_REMOVEDIR))
            stuck.insert(identity(self));
        cur = up;
    }
    if (cur != top)
        ::close(cur);
    return false;
}

} // namespace

void Folder::close()
{
    if (m_handle != kNone)
        ::close(int(m_handle));
    m_handle = kNone;
}

bool splitPath(const std::string &path, std::string &folder, std::string &name)
{
    const std::string trimmed = withoutTrailingSlashes(path);
    if (trimmed.empty() || trimmed == "/")
        return false;
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = trimmed;
    } else {
        folder = withoutTrailingSlashes(trimmed.substr(0, slash + 1));
        name = trimmed.substr(slash + 1);
    }
    return validName(name);
}

OpenStatus openFolder(const std::string &path, Folder &out, bool followLast)
{
    out.close();
    // A trailing slash would follow a link at the last component.
    const std::string trimmed = withoutTrailingSlashes(path);
    const int fd = ::open(trimmed.c_str(), followLast ? kFolderFlags & ~O_NOFOLLOW : kFolderFlags);
    if (fd < 0) {
        if (errno == ENOTDIR) {
            struct stat st {};
            if (::lstat(trimmed.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                return OpenStatus::Link;
        }
        return statusOf(errno);
    }
    out.adopt(fd);
    return OpenStatus::Ok;
}

OpenStatus openFolderIn(const Folder &parent, const std::string &name, Folder &out)
{
    out.close();
    if (!parent.isOpen() || !validName(name))
        return OpenStatus::Failed;
    const int fd = ::openat(fdOf(parent), name.c_str(), kFolderFlags);
    if (fd < 0)
        return folderOpenStatus(fdOf(parent), name.c_str(), errno);
    out.adopt(fd);
    return OpenStatus::Ok;
}

OpenStatus createFolderIn(const Folder &parent, const std::string &name, Folder &out, bool openExisting)
{
    out.close();
    if (!parent.isOpen() || !validName(name))
        return OpenStatus::Failed;
    if (::mkdirat(fdOf(parent), name.c_str(), 0755) != 0) {
        if (errno != EEXIST)
            return statusOf(errno);
        if (!openExisting)
            return OpenStatus::Exists;
    }
    // Whatever took its place since is refused by the open.
    return openFolderIn(parent, name, out);
}

PathKind kindIn(const Folder &parent, const std::string &name)
{
    struct stat st {};
    if (!parent.isOpen() || !validName(name))
        return PathKind::Missing;
    if (::fstatat(fdOf(parent), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? PathKind::Missing : PathKind::File;
    if (S_ISLNK(st.st_mode))
        return PathKind::Link;
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::File;
}

int createFileIn(const Folder &parent, const std::string &name, OpenStatus *status)
{
    OpenStatus dummy;
    OpenStatus &result = status ? *status : dummy;
    if (!parent.isOpen() || !validName(name)) {
        result = OpenStatus::Failed;
        return -1;
    }
    // O_EXCL: fails on anything standing there, a dangling link included.
    const int fd = ::openat(fdOf(parent), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    result = fd >= 0 ? OpenStatus::Ok : statusOf(errno);
    return fd;
}

int openRegularFileIn(const Folder &parent, const std::string &name, FileAccess access, OpenStatus *status)
{
    OpenStatus dummy;
    OpenStatus &result = status ? *status : dummy;
    if (!parent.isOpen() || !validName(name)) {
        result = OpenStatus::Failed;
        return -1;
    }
    // O_NONBLOCK: a pipe planted there neither blocks the open nor a read.
    const int mode = access == FileAccess::Read ? O_RDONLY : O_WRONLY | O_APPEND;
    const int fd = ::openat(fdOf(parent), name.c_str(), mode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A pipe nobody reads refuses a writer with ENXIO.
        result = errno == ENXIO ? OpenStatus::WrongKind : statusOf(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        result = OpenStatus::WrongKind;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    result = OpenStatus::Ok;
    return fd;
}

bool removeFileIn(const Folder &parent, const std::string &name)
{
    const PathKind kind = kindIn(parent, name);
    if (kind == PathKind::Missing || kind == PathKind::Folder)
        return false;
    return ::unlinkat(fdOf(parent), name.c_str(), 0) == 0;
}

bool removeEmptyFolderIn(const Folder &parent, const std::string &name)
{
    return parent.isOpen() && validName(name) && ::unlinkat(fdOf(parent), name.c_str(), AT_REMOVEDIR) == 0;
}

bool removeTreeIn(const Folder &parent, const std::string &name)
{
    if (!parent.isOpen() || !validName(name))
        return false;
    const int dirFd = fdOf(parent);
    // A few rounds: what stands at the name may change kind in between.
    for (int round = 0; round < 5; ++round) {
        const int fd = ::openat(dirFd, name.c_str(), kFolderFlags);
        if (fd < 0) {
            if (errno == ENOENT)
                return true;
            if (errno != ELOOP && errno != ENOTDIR)
                return false;
            // A link or a file: it goes itself.
            if (unlinkIn(dirFd, name.c_str(), 0))
                return true;
            if (errno != EISDIR)
                return false;
            continue;
        }
        const bool emptied = emptyFolder(fd);
        ::close(fd);
        if (unlinkIn(dirFd, name.c_str(), AT_REMOVEDIR))
            return true;
        if (!emptied || (errno != ENOTDIR && errno != ENOTEMPTY && errno != EEXIST))
            return false;
    }
    return kindIn(parent, name) == PathKind::Missing;
}

namespace {

bool changeMode(int fd, unsigned mode)
{
    // Group and others are never given write.
    return ::fchmod(fd, mode_t(mode) & 0755) == 0;
}

} // namespace

bool setPermissions(int fd, unsigned mode) { return fd >= 0 && changeMode(fd, mode); }

bool setPermissions(const Folder &folder, unsigned mode) { return folder.isOpen() && changeMode(fdOf(folder), mode); }

bool makeWritable(const Folder &folder)
{
    struct stat st {};
    if (!folder.isOpen() || ::fstat(fdOf(folder), &st) != 0)
        return false;
    return (st.st_mode & S_IWUSR) || ::fchmod(fdOf(folder), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool setFileTimes(int fd, const uint64_t *, const uint64_t *access, const uint64_t *write)
{
    constexpr uint64_t kEpochDelta = 11644473600ULL;
    constexpr uint64_t kTicks = 10000000ULL;
    auto toTimespec = [](const uint64_t *t) {
        if (!t)
            return timespec { 0, UTIME_OMIT };
        timespec ts {};
        ts.tv_sec = time_t(int64_t(*t / kTicks) - int64_t(kEpochDelta));
        ts.tv_nsec = long(*t % kTicks) * 100;
        return ts;
    };
    const timespec times[2] = { toTimespec(access), toTimespec(write) };
    return fd >= 0 && ::futimens(fd, times) == 0;
}

bool closeFile(int fd) { return fd >= 0 && ::close(fd) == 0; }

std::string lastErrorText() { return std::strerror(errno); }

uint32_t lastErrorNumber() { return uint32_t(errno); }

int openForReading(const std::string &path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int64_t readFrom(int fd, void *data, uint32_t size)
{
    ssize_t n;
    do
        n = ::read(fd, data, size);
    while (n < 0 && errno == EINTR);
    return n;
}

int64_t seekIn(int fd, int64_t offset, int origin)
{
    static const int whence[] = { SEEK_SET, SEEK_CUR, SEEK_END };
    if (origin < 0 || origin > 2) {
        errno = EINVAL;
        return -1;
    }
    return ::lseek(fd, off_t(offset), whence[origin]);
}

} // namespace platform
