// What the platform cases need from the system beyond the layer under test:
// starting and ending child processes, and a few facts to tell the two
// implementations apart. support_posix.cpp and support_win.cpp implement it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace support {

// A started program; ended (and waited for) when the object goes away.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool start(const std::string &program, const std::vector<std::string> &args);
    bool running();
    // The exit code, or -1 while it still runs after timeoutMs.
    int waitExit(int timeoutMs);
    void kill();

private:
    intptr_t m_handle = 0; // pid or process handle
    bool m_exited = false;
    int m_exitCode = -1;
};

// Whole files as bytes; false / "" when they cannot be written or read.
bool writeFile(const std::string &path, const std::string &text);
std::string readFile(const std::string &path);

// "" here, ".exe" on Windows.
std::string exeSuffix();
// The folder of this test program, with a trailing separator.
std::string programDir();
// A new empty folder for one case, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    // With a trailing separator; empty when the folder could not be made.
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};
bool fileExists(const std::string &path);
void sleepMs(int ms);

// A link at `link` to the folder `target`: a symbolic link here, a junction on
// Windows; under Wine, which makes neither, a host symbolic link (Wine shows a
// link to a folder as a reparse point). False when none could be made.
bool makeFolderLink(const std::string &link, const std::string &target);
// A symbolic link to a file; false where the system makes none (Wine).
bool makeFileLink(const std::string &link, const std::string &target);
// Whether the system removes a folder link itself. Wine acts on its target:
// a host link opened relative to its folder, even with FILE_OPEN_REPARSE_POINT,
// shows as a plain folder, lists the target's contents and deleting it
// deletes the target, so removal through links is shown natively only.
bool removesFolderLinks();
// Removes a folder link made by makeFolderLink, itself.
bool removeFolderLink(const std::string &link);
// Levels of a tree deeper than any path to it may be long here (and, on the
// stand-in, than descriptors would last if each level stayed open).
int deepTreeLevels();

// Limits the process lookup to programs in dir (the stand-in would otherwise
// see every process of the machine); nothing to do on Windows.
void confineProcessLookup(const std::string &dir);
// Sets a variable of this process's environment, inherited by what it starts
// from now on; an empty value removes it.
void setEnv(const char *name, const std::string &value);

// Protection of what the installer creates, as the system reports it.
// New files take the mode they are created with (umask 0); nothing on Windows.
void clearUmask();
// A folder like the root of the system drive: any user may create in it, and
// (on Windows, by inheritance) change what is created there; here sticky, as
// no user may rename or delete in C:\ what the installer made there.
bool makeDriveLikeFolder(const std::string &path);
// A file the ordinary way, with no protection of its own.
bool makeOrdinaryFile(const std::string &path);
// A file that every user may change, given so on purpose.
bool makeOpenFile(const std::string &path);
// Whether a user other than the owner may change it: group or others here;
// Users, Authenticated Users or Everyone on Windows (an entry of its DACL
// granting any right to change it, or no DACL at all).
bool othersMayChange(const std::string &path);
// Whether what is created in a folder takes the folder's protection (or the
// drive's openness): Windows by inheritance, here through default ACLs. Not
// Wine, which maps a descriptor to Unix mode bits and reads back one made
// from those.
bool passesProtectionOn();
// Whether a descriptor's protection from the folder around it shows: Windows.
bool keepsSecurityDescriptors();
// Whether its DACL takes entries from the folder around it (not protected).
bool inheritsFromParent(const std::string &path);
// Writes the text to a descriptor the layer returned, and closes it.
bool writeAndClose(int fd, const std::string &text);

// What the system says rather than what the layer reports.
bool readOnlyBlocksDelete();     // Windows refuses to delete a read-only file
bool keepsCreationTime();        // setting the creation time sticks
int emulatedArchitecture();      // GetSystemInfo's processor architecture
// Exit code of a process ended by the lookup, or -1 when the system has none.
int endedExitCode();

} // namespace support
