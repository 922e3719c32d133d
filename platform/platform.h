// The only place that knows which system the installer runs on.
//
// Two implementations sit behind this header: win/ against the Win32 API (the
// product's target) and posix/, a stand-in for our Linux machines that keeps the
// same contracts and can be steered by tests through environment variables
// (see posix/standin.h). Plain C++17, no Qt: strings are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// ---- Single instance -------------------------------------------------------

enum class InstanceState { First, AlreadyRunning };

// Creates the named per-logon-session marker and keeps it for the life of the
// process; the system drops it when the process ends, however it ends.
// A marker that cannot be created at all counts as First.
InstanceState claimSingleInstance(const std::string &name);

// ---- Folders -----------------------------------------------------------------

// Root of the system drive with exactly one trailing slash: "C:/" on Windows
// (from %SystemDrive%, "c:" when unset); the stand-in uses the folder named by
// $SystemDrive, else "/".
std::string systemDriveRoot();

// The folder of the running program's executable, with forward slashes and
// no trailing slash; empty when the system does not tell.
std::string executableFolder();

// ---- Processes -----------------------------------------------------------------

// True when a running process runs the program file at programPath, compared
// by full path (on Windows regardless of letter case, and "/" or a doubled
// separator as Windows reads them). A process whose program path cannot be
// read is never counted: a name alone says nothing about whose it is. With
// endIt, the first match in the system's process order is ended as well (exit
// code 0), through the same open handle its path was read from; one that
// cannot be ended still counts.
bool findProgram(const std::string &programPath, bool endIt);

// A program the installer starts and then watches. Setup programs often hand
// over to a copy of themselves started from elsewhere and end: what the
// started process starts in turn counts as well, nothing else of that name.
// May be asked from any thread once started.
class StartedProgram {
public:
    StartedProgram();
    ~StartedProgram();
    StartedProgram(const StartedProgram &) = delete;
    StartedProgram &operator=(const StartedProgram &) = delete;

    // Starts the program without arguments, not waited for, in workDir. False
    // when it could not be started (then nothing runs).
    bool start(const std::string &program, const std::string &workDir);
    // True while the started process runs, or a process with this executable
    // file name (exact, case-sensitive) that it started. On Windows: a child
    // (its parent's id, created after it; the id stays ours while we hold the
    // handle). The stand-in: a descendant, marked through its environment.
    bool runs(const std::string &exeName) const;

private:
    struct Process;
    Process *m_process;
};

// Ends this process at once with exitCode, every thread where it stands. The
// C standard streams are flushed first; nothing else runs: no static
// destructor, no atexit handler and, on Windows, no DLL detach code, any of
// which could run while a detached worker still uses what it tears down.
[[noreturn]] void endProcess(int exitCode);

// ---- Libraries -----------------------------------------------------------------

// Windows: the installer's DLLs other than the system's known ones load on
// first use, from the system folder only (win/dllsearch.cpp, linked into the
// installer alone). One that cannot be loaded there, or lacks a function the
// program calls, ends the process (exit code 126 or 127) after handing this
// reporter one line that says which; until a reporter is set the line goes to
// the debugger output and stderr. The stand-in loads nothing this way.
void setLibraryFailureReporter(void (*report)(const char *line));

// ---- Files -------------------------------------------------------------------

// The working folder is one anyone may fill beforehand: none of these calls
// acts through a link standing at the path they are given (they fail on it).

// Clears every attribute of a file or folder (FILE_ATTRIBUTE_NORMAL); the
// stand-in gives the owner write permission back.
bool setAttributesNormal(const std::string &path);

// The read-only attribute (the stand-in: the owner-write bit).
bool isReadOnly(const std::string &path);
bool setReadOnly(const std::string &path, bool readOnly);

// What stands at a path, its last component not followed. Link: a symbolic
// link, and on Windows any reparse point (junction, mount point), whatever it
// points to and whether that exists. Missing also when the path is too long
// to name anything; a path that cannot be looked at (no access) counts as a
// File: something may stand there.
enum class PathKind { Missing, File, Folder, Link };
PathKind pathKind(const std::string &path);

// Removes the file or link at path: a link itself, never what it points to;
// a read-only file has its attribute cleared first. A folder stays. True when
// something was removed.
bool removeFile(const std::string &path);

// Removes whatever stands at path: a link itself, a file, or a folder with
// everything in it, where every link met is removed itself and never
// followed. Below the folder that holds it (taken as it is) everything is
// acted on relative to open folders (removeTreeIn). True when nothing stands
// at path afterwards.
bool removeTree(const std::string &path);

// ---- Acting inside an open folder -------------------------------------------
//
// A folder others can write may change between two calls: a subfolder renamed
// away, a link put in its place. So a folder is opened once, without following
// a link, and everything below it is created, opened, checked and removed by
// name relative to that open folder, each decision taken on the handle then
// used. Names are single components (no separator, not "." or ".."); none of
// these calls follows a link standing at the name.

// An open folder: a descriptor here, a handle on Windows. Move-only.
class Folder {
public:
    Folder() = default;
    ~Folder() { close(); }
    Folder(Folder &&other) noexcept : m_handle(other.m_handle) { other.m_handle = kNone; }
    Folder &operator=(Folder &&other) noexcept
    {
        if (this != &other) {
            close();
            m_handle = other.m_handle;
            other.m_handle = kNone;
        }
        return *this;
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    bool isOpen() const { return m_handle != kNone; }
    void close();
    intptr_t native() const { return m_handle; }
    // Takes over an open folder descriptor (handle), closing the one held.
    void adopt(intptr_t handle)
    {
        close();
        m_handle = handle;
    }

private:
    static constexpr intptr_t kNone = -1;
    intptr_t m_handle = kNone;
};

// Why an open or create in a folder failed: nothing there, a link there,
// something of the other kind there (a file where a folder was wanted, or the
// reverse; also a file with more than one name or that is no regular file),
// something there at all (for creating), or another reason (access, space).
enum class OpenStatus { Ok, Missing, Link, WrongKind, Exists, Failed };

// Opens the folder at path: its last component is not followed (a link there
// is Link) unless followLast, the folders above it are taken as they are
// (followLast: for a folder the caller names, the working or temporary folder).
OpenStatus openFolder(const std::string &path, Folder &out, bool followLast = false);
// A path split into the folder that holds it and its last name ("C:/Setup"
// into "C:/" and "Setup", "out" into "." and "out"; trailing slashes do not
// count). False when the path names a root or nothing.
bool splitPath(const std::string &path, std::string &folder, std::string &name);

OpenStatus openFolderIn(const Folder &parent, const std::string &name, Folder &out);
// Creates the folder new (it takes what the parent passes on) and opens it:
// Exists when anything stands at the name. With openExisting, a folder already
// there is opened instead (a link or file there is Link or WrongKind).
OpenStatus createFolderIn(const Folder &parent, const std::string &name, Folder &out,
                          bool openExisting = false);
// What stands at the name, not followed.
PathKind kindIn(const Folder &parent, const std::string &name);

// Creates a new file and returns a C runtime descriptor open for binary
// writing (the caller closes it), or -1: Exists when anything stands at the
// name, a link included. The stand-in creates it with no write for group and
// others, whatever the umask.
int createFileIn(const Folder &parent, const std::string &name, OpenStatus *status = nullptr);
// Opens an existing file for binary reading, or for appending, never waiting
// on what stands there (a pipe): -1 unless it is a regular file with exactly
// one name (a hard link to a file elsewhere is WrongKind, a link Link).
enum class FileAccess { Read, Append };
int openRegularFileIn(const Folder &parent, const std::string &name, FileAccess access,
                      OpenStatus *status = nullptr);

// Removes the file or link at the name (the link itself), clearing a
// read-only attribute first; a folder stays. True when something was removed.
bool removeFileIn(const Folder &parent, const std::string &name);
// Removes the folder at the name if it is empty.
bool removeEmptyFolderIn(const Folder &parent, const std::string &name);
// Removes whatever stands at the name: a link itself, a file, or a folder with
// everything in it, each level opened relative to the one above, links met
// removed themselves, never followed, at any depth. True when nothing stands
// at the name afterwards (on Windows a folder someone still holds open stays
// until they let go, and counts as not removed).
bool removeTreeIn(const Folder &parent, const std::string &name);

// On an open file descriptor or folder: the read-only attribute of the
// permissions (the stand-in: the mode, less write for group and others, which
// are never granted) and the file times (null leaves a time as it is).
// Permissions are Unix mode bits (0644); Windows takes only whether the owner
// may write.
bool setPermissions(int fd, unsigned mode);
bool setPermissions(const Folder &folder, unsigned mode);
// Gives the owner write permission back on a read-only folder.
bool makeWritable(const Folder &folder);
bool setFileTimes(int fd, const uint64_t *creation, const uint64_t *access, const uint64_t *write);
// Closes a descriptor the calls above returned.
bool closeFile(int fd);
// A file the archiver reads because whoever runs it named it: opened for
// binary reading as any program opens a named file (links followed), a C
// runtime descriptor the caller closes, or -1.
int openForReading(const std::string &path);
// Up to size bytes from the descriptor's position: the count (0 at the end)
// or -1 on an error, which the end of the file is not.
int64_t readFrom(int fd, void *data, uint32_t size);
// Moves the descriptor's position from the start (origin 0), the current
// position (1) or the end (2): the new position, or -1.
int64_t seekIn(int fd, int64_t offset, int origin);
// The system's own words for why the last of the calls above failed ("No
// space left on device"), and its number for it (errno, or Windows' code).
std::string lastErrorText();
uint32_t lastErrorNumber();

// A file copied out of the resources must be runnable before it is started.
// Windows runs any .exe; the stand-in adds the execute bits (read-only stays).
bool makeRunnable(const std::string &path);

// What the installer puts into the working folder to run elevated. There every
// user may change what is created (on Windows by inheritance from C:\), so
// these create new, never through anything standing at the path, and
// protected from the first moment: only Administrators and SYSTEM may change
// it, everyone else may read and run it, nothing is inherited from the folder
// around it, and a folder passes the same protection on to what is created
// inside. The stand-in: no write for group and others, whatever the umask,
// and a folder's default ACL keeps it so for what is created inside.

// Creates the file and returns a C runtime file descriptor open for binary
// writing (the caller closes it), or -1 when something stands at the path or
// the file cannot be created.
int createProtectedFile(const std::string &path);
// Creates the folder; false when something stands at the path or the folder
// cannot be created.
bool createProtectedFolder(const std::string &path);

// Which file an open descriptor is: the volume and the file's number on it
// (the stand-in: st_dev and st_ino). A file made anew gets another.
struct FileId {
    uint64_t volume = 0;
    uint64_t file = 0;
    bool operator==(const FileId &other) const { return volume == other.volume && file == other.file; }
    bool operator!=(const FileId &other) const { return !(*this == other); }
};
bool fileIdOf(int fd, FileId &out);

// Opens the regular file at path for binary reading: a C runtime descriptor
// (the caller closes it), or -1 when anything else stands there. Never through
// a link (on Windows any reparse point) at the last component, never waiting
// on what stands there (a pipe), and never a file with more than one name (a
// hard link to a file elsewhere). id, when given, receives the file's identity.
int openRegularFile(const std::string &path, FileId *id = nullptr);

// File times are FILETIME values: 100 ns units since 1601-01-01 UTC.
struct FileTimes {
    uint64_t creation = 0;
    uint64_t access = 0;
    uint64_t write = 0;
};

// Sets the given times of an existing file (not of a link); a null pointer
// leaves that time as it is. The stand-in cannot set a creation time and
// ignores it.
bool setFileTimes(const std::string &path, const uint64_t *creation, const uint64_t *access,
                  const uint64_t *write);
bool getFileTimes(const std::string &path, FileTimes &out);

struct CalendarTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// FileTimeToLocalFileTime (with the zone's offset of now, as Windows does) and
// FileTimeToSystemTime.
bool fileTimeToLocalFileTime(uint64_t utc, uint64_t &local);
bool fileTimeToCalendar(uint64_t fileTime, CalendarTime &out);

// The attribute word archives store for a file or folder: the Windows file
// attributes; the stand-in gives FILE_ATTRIBUTE_DIRECTORY (0x10) or
// FILE_ATTRIBUTE_ARCHIVE (0x20), read-only (0x1) without owner write, and the
// Unix st_mode in the high 16 bits flagged by 0x8000, as archivers there do.
bool getFileAttributes(const std::string &path, uint32_t &attributes);

// True when the standard error stream is a terminal (a console window).
bool stderrIsTerminal();

// ---- The system ----------------------------------------------------------------

enum class WindowsRelease { Windows7, Windows8, Windows8_1, Windows10, Other };

WindowsRelease windowsRelease();

// Release name and service pack in lower case without spaces: "7", "7sp1",
// "8", "8.1", "10".
std::string productVersion();

// wProcessorArchitecture of GetNativeSystemInfo (9 AMD64, 6 IA64, 0 x86, ...),
// or -1 when the call is not available.
int nativeProcessorArchitecture();

// Milliseconds since the system started.
uint64_t uptimeMilliseconds();

// ---- Programs the checks run -------------------------------------------------

// One echo request with at most waitMs of waiting, as one command line.
std::string pingCommand(const std::string &host, int waitMs);
// Case-sensitive text that only a ping reply contains.
std::string pingReplyMarker();

enum class HardwareQuery { BaseboardSerial, DiskSerial, CpuId, MacAddress };

// The query's command line; its last space-separated word is the column name
// that the output prints as its header.
std::string hardwareQueryCommand(HardwareQuery query);

// The program that describes the system ("systeminfo").
std::string systeminfoProgram();

// The system's own programs above are named by full path in the system folder
// (Windows: GetSystemDirectoryW; wmic in its wbem subfolder): a bare name
// would be looked up in the installer's folder and the current one first. The
// stand-in: the folder of its tools. The programs also run in it, a folder no
// user may write: a program looks for its libraries in its current folder.
std::string systemFolder();

// ---- Screen ------------------------------------------------------------------

// Point size for text that sets no size of its own, or 0 to keep the toolkit's
// choice. Windows: 0, Qt already takes the system's message font (9 pt unless
// the user changed it). The stand-in: 9, where Qt would fall back to 12 pt
// (offscreen) and screens here would not show what a Windows user sees.
int defaultFontPointSize();

} // namespace platform
