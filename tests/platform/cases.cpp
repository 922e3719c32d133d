// The platform layer's cases, one table for both implementations: run
// natively against the stand-in and, built for Windows, under Wine against
// the Win32 one.
#include "harness.h"
#include "support.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using support::readFile;
using support::writeFile;

namespace {

// Exit codes of the instance probe.
constexpr int kProbeFirst = 10;
constexpr int kProbeAlreadyRunning = 11;

std::string self() { return support::programDir() + "platform-cases" + support::exeSuffix(); }

bool waitFor(const std::string &file, int timeoutMs)
{
    for (int waited = 0; !support::fileExists(file); waited += 20) {
        if (waited >= timeoutMs)
            return false;
        support::sleepMs(20);
    }
    return true;
}

int probeInstance(const std::string &name)
{
    support::Child probe;
    if (!probe.start(self(), { "--role", "probe_instance", name }))
        return -2;
    return probe.waitExit(20000);
}

} // namespace

// Claims the marker, reports the answer in a file, then holds the marker until
// the quit file appears (or a minute has passed).
PLATFORM_ROLE(hold_instance)
{
    if (argc != 3)
        return 2;
    const bool first = platform::claimSingleInstance(argv[0]) == platform::InstanceState::First;
    if (!writeFile(argv[1], first ? "First" : "AlreadyRunning"))
        return 3;
    for (int waited = 0; waited < 60000 && !support::fileExists(argv[2]); waited += 20)
        support::sleepMs(20);
    return 0;
}

PLATFORM_ROLE(probe_instance)
{
    if (argc != 1)
        return 2;
    return platform::claimSingleInstance(argv[0]) == platform::InstanceState::First
        ? kProbeFirst
        : kProbeAlreadyRunning;
}

PLATFORM_CASE(single_instance)
{
    const support::TempDir temp;
    const std::string dir = temp.path();
    CHECK(!dir.empty());
    // One name per build folder: runs of other builds stay apart, and the
    // stand-in's lock file is reused from run to run.
    const std::string name = "orlen-platform-test-"
        + std::to_string(std::hash<std::string>()(support::programDir()));

    CHECK_EQ(probeInstance(name), kProbeFirst); // nobody holds it yet

    struct Ending {
        const char *how;
        bool killed;
    };
    for (const Ending ending : { Ending { "returning", false }, Ending { "being killed", true } }) {
        t.note(std::string("the first instance ends by ") + ending.how);
        const std::string ready = dir + "ready-" + (ending.killed ? "k" : "r");
        const std::string quit = dir + "quit-" + (ending.killed ? "k" : "r");
        support::Child first;
        CHECK(first.start(self(), { "--role", "hold_instance", name, ready, quit }));
        CHECK(waitFor(ready, 20000));
        CHECK_EQ(readFile(ready), "First");

        CHECK_EQ(probeInstance(name), kProbeAlreadyRunning);
        CHECK_EQ(probeInstance(name), kProbeAlreadyRunning); // a refused probe frees nothing
        CHECK(first.running());

        if (ending.killed) {
            first.kill();
            CHECK(first.waitExit(20000) != -1);
        } else {
            CHECK(writeFile(quit, "quit"));
            CHECK_EQ(first.waitExit(20000), 0);
        }
        CHECK_EQ(probeInstance(name), kProbeFirst);
    }
}

namespace {

// Copies of the nap program in folders of their own below dir, by one name.
bool copyNap(const std::string &dir, const std::vector<std::string> &folders)
{
    const std::string name = "PlatformNap" + support::exeSuffix();
    for (const std::string &folder : folders) {
        std::error_code error;
        std::filesystem::create_directories(dir + folder, error);
        if (!std::filesystem::copy_file(support::programDir() + name, dir + folder + "/" + name, error))
            return false;
    }
    return true;
}

// Waits up to 20 s for the condition.
template <typename Condition>
bool eventually(Condition condition)
{
    for (int waited = 0; waited < 20000; waited += 20) {
        if (condition())
            return true;
        support::sleepMs(20);
    }
    return condition();
}

std::string upperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

} // namespace

// One program copied to two folders and started three times: the lookup goes
// by the program file's full path, never by its name, and ends one process
// per call.
PLATFORM_CASE(process_lookup)
{
    const support::TempDir temp;
    const std::string dir = temp.path();
    const std::string name = "PlatformNap" + support::exeSuffix();
    CHECK(copyNap(dir, { "a", "b" }));
    const std::string mine = dir + "a/" + name;
    support::confineProcessLookup(dir);
    CHECK(!platform::findProgram(mine, false));

    support::Child first, second, foreign;
    CHECK(first.start(mine, { "60000" }));
    CHECK(second.start(mine, { "60000" }));
    CHECK(foreign.start(dir + "b/" + name, { "60000" }));
    CHECK(eventually([&] { return platform::findProgram(mine, false); }));

    // The working folder's patterns double the separator after the drive.
    CHECK(platform::findProgram(dir + "a//" + name, false));
    // Windows names files regardless of letter case.
    CHECK_EQ(platform::findProgram(upperCase(mine), false), support::exeSuffix() == ".exe");
    for (const std::string &other : { dir + "c/" + name, name, mine + "x", mine.substr(0, mine.size() - 1),
                                      std::string() }) {
        t.note("looking up \"" + other + "\"");
        CHECK(!platform::findProgram(other, true));
    }
    support::sleepMs(200);
    CHECK(first.running() && second.running() && foreign.running());

    // Each call ends the first match only; the other folder's stays.
    for (int round = 1; round <= 2; ++round) {
        t.note("ending round " + std::to_string(round));
        CHECK(platform::findProgram(mine, true));
        CHECK(eventually([&] { return int(first.running()) + int(second.running()) <= 2 - round; }));
        support::sleepMs(200);
        CHECK_EQ(int(first.running()) + int(second.running()), 2 - round);
    }
    if (support::endedExitCode() >= 0) {
        CHECK_EQ(first.waitExit(0), support::endedExitCode());
        CHECK_EQ(second.waitExit(0), support::endedExitCode());
    }
    CHECK(!platform::findProgram(mine, false));
    CHECK(foreign.running());
    CHECK(platform::findProgram(dir + "b/" + name, false));
}

// A started program counts while it runs, and after it ended only through a
// program of the name asked for that it started; a program of that name from
// elsewhere never does.
PLATFORM_CASE(started_program)
{
    const support::TempDir temp;
    const std::string dir = temp.path();
    const std::string name = "PlatformNap" + support::exeSuffix();
    CHECK(copyNap(dir, { "a", "b", "c" }));
    const std::string mine = dir + "a/" + name;
    const std::string handedTo = dir + "c/" + name;
    support::confineProcessLookup(dir);

    t.note("a program that runs, then is ended");
    support::setEnv("PLATFORM_NAP_MS", "60000");
    platform::StartedProgram running;
    CHECK(running.start(mine, dir));
    CHECK(running.runs(name));
    CHECK(running.runs("Other.exe")); // itself, whatever it is called
    CHECK(!running.start(mine, dir)); // one program per object
    CHECK(platform::findProgram(mine, true));
    CHECK(eventually([&] { return !running.runs(name); }));

    t.note("a program that ends at once while another of its name runs from elsewhere");
    support::Child foreign;
    CHECK(foreign.start(dir + "b/" + name, { "60000" }));
    support::setEnv("PLATFORM_NAP_MS", "0");
    platform::StartedProgram quick;
    CHECK(quick.start(mine, dir));
    CHECK(eventually([&] { return !quick.runs(name); }));
    support::sleepMs(300);
    CHECK(!quick.runs(name));
    CHECK(foreign.running());

    t.note("a program that hands over to a copy of itself from elsewhere");
    support::setEnv("PLATFORM_NAP_MS", "60000");
    support::setEnv("PLATFORM_NAP_HANDOVER", handedTo);
    platform::StartedProgram handing;
    CHECK(handing.start(mine, dir));
    support::setEnv("PLATFORM_NAP_HANDOVER", "");
    CHECK(eventually([&] { return platform::findProgram(handedTo, false); }));
    CHECK(eventually([&] { return !platform::findProgram(mine, false); }));
    CHECK(handing.runs(name));
    CHECK(!handing.runs("Other" + support::exeSuffix()));
    CHECK(!handing.runs(std::string()));
    CHECK(!quick.runs(name)); // the copy is not the other start's
    CHECK(platform::findProgram(handedTo, true));
    CHECK(eventually([&] { return !handing.runs(name); }));
    CHECK(foreign.running());

    t.note("a program that cannot start");
    platform::StartedProgram missing;
    CHECK(!missing.start(dir + "none" + support::exeSuffix(), dir));
    CHECK(!missing.runs(name));
    support::setEnv("PLATFORM_NAP_MS", "");
}

namespace {
std::string teardownMarker;
struct Teardown {
    ~Teardown() { writeFile(teardownMarker + "-destructor", "ran"); }
};
} // namespace

// Ends itself through the layer while a second thread is busy: with text
// still in a stdio buffer, a static object and an atexit handler that would
// mark their running in files.
PLATFORM_ROLE(end_while_busy)
{
    if (argc != 3)
        return 2;
    teardownMarker = argv[0];
    static Teardown teardown;
    std::atexit([] { writeFile(teardownMarker + "-atexit", "ran"); });
    std::atomic<bool> busy { false };
    std::thread([&busy] {
        for (unsigned long rounds = 0;; ++rounds) {
            std::string churn(64 + rounds % 64, 'x');
            busy = churn.size() > 0;
        }
    }).detach();
    while (!busy)
        support::sleepMs(1);
    std::FILE *buffered = std::fopen(argv[1], "wb");
    if (!buffered || std::setvbuf(buffered, nullptr, _IOFBF, 4096) != 0)
        return 3;
    std::fputs("written before the end", buffered);
    platform::endProcess(std::atoi(argv[2]));
}

PLATFORM_CASE(end_process_at_once)
{
    const support::TempDir temp;
    const std::string dir = temp.path();
    CHECK(!dir.empty());
    const std::string marker = dir + "teardown", buffered = dir + "buffered.txt";
    support::Child child;
    CHECK(child.start(self(), { "--role", "end_while_busy", marker, buffered, "37" }));
    CHECK_EQ(child.waitExit(20000), 37);
    CHECK_EQ(readFile(buffered), "written before the end");
    CHECK(!support::fileExists(marker + "-destructor"));
    CHECK(!support::fileExists(marker + "-atexit"));
}

PLATFORM_CASE(read_only_then_delete)
{
    const support::TempDir temp;
    const std::string dir = temp.path();
    const std::string file = dir + "locked.txt";
    CHECK(writeFile(file, "payload"));
    CHECK(!platform::isReadOnly(file));
    CHECK(platform::setReadOnly(file, true));
    CHECK(platform::isReadOnly(file));
    if (support::readOnlyBlocksDelete()) {
        CHECK(std::remove(file.c_str()) != 0);
        CHECK(support::fileExists(file));
    }
    CHECK(platform::setAttributesNormal(file));
    CHECK(!platform::isReadOnly(file));
    CHECK_EQ(std::remove(file.c_str()), 0);
    CHECK(!support::fileExists(file));

    // A missing file: nothing to clear, and it reads as writable.
    CHECK(!platform::setAttributesNormal(file));
    CHECK(!platform::setReadOnly(file, true));
    CHECK(!platform::isReadOnly(file));
}

// Links planted where the installer cleans up: each is removed itself, and
// what it points to stays as it was. Under Wine the folder link is a host
// symbolic link (Wine makes no reparse point of its own), which Wine shows
// with the reparse-point attribute but cannot remove itself.
PLATFORM_CASE(links_removed_not_followed)
{
    namespace fs = std::filesystem;
    const support::TempDir temp;
    const std::string dir = temp.path();
    const char sep = char(fs::path::preferred_separator);
    const std::string outside = dir + "outside";
    const std::string kept = outside + sep + "kept.txt";
    CHECK(fs::create_directory(outside));
    CHECK(writeFile(kept, "kept"));
    CHECK(platform::setReadOnly(kept, true));
    auto outsideUntouched = [&] {
        return support::fileExists(kept) && readFile(kept) == "kept" && platform::isReadOnly(kept);
    };

    const std::string link = dir + "Setup";
    CHECK(support::makeFolderLink(link, outside));
    CHECK_EQ(platform::pathKind(link), platform::PathKind::Link);
    CHECK_EQ(platform::pathKind(outside), platform::PathKind::Folder);
    CHECK_EQ(platform::pathKind(kept), platform::PathKind::File);
    CHECK_EQ(platform::pathKind(dir + "missing"), platform::PathKind::Missing);
    CHECK_EQ(platform::pathKind(dir + "missing" + sep + "below"), platform::PathKind::Missing);

    t.note("nothing is changed through the folder link");
    CHECK(!platform::isReadOnly(link));
    CHECK(!platform::setReadOnly(link, true));
    CHECK(!platform::setAttributesNormal(link));
    const bool fileLinks = support::makeFileLink(dir + "probe", kept);
    if (!fileLinks)
        std::printf("no file links here: those checks are skipped\n");
    if (support::removesFolderLinks()) {
        t.note("removing the folder link");
        CHECK(platform::removeTree(link));
        CHECK(outsideUntouched());
        CHECK_EQ(platform::pathKind(link), platform::PathKind::Missing);

        t.note("a folder holding links and a read-only file");
        const std::string folder = dir + "Folder";
        CHECK(fs::create_directory(folder));
        CHECK(writeFile(folder + sep + "own.txt", "own"));
        CHECK(platform::setReadOnly(folder + sep + "own.txt", true));
        CHECK(support::makeFolderLink(folder + sep + "inner", outside));
        if (fileLinks)
            CHECK(support::makeFileLink(folder + sep + "file", kept));
        CHECK(platform::removeTree(folder));
        CHECK(outsideUntouched());
        CHECK_EQ(platform::pathKind(folder), platform::PathKind::Missing);
    } else {
        // The removal goes by handles, which Wine resolves through host links.
        std::printf("links are followed by this system's handle-relative opens: removal through them not run\n");
        CHECK(support::removeFolderLink(link));
        CHECK(outsideUntouched());
    }

    if (fileLinks) {
        t.note("a file link");
        const std::string fileLink = dir + "tavu.7z";
        CHECK(support::makeFileLink(fileLink, kept));
        CHECK_EQ(platform::pathKind(fileLink), platform::PathKind::Link);
        CHECK(!platform::setReadOnly(fileLink, false));
        CHECK(!platform::setAttributesNormal(fileLink));
        const uint64_t write = 132468919941516178ULL;
        CHECK(!platform::setFileTimes(fileLink, nullptr, nullptr, &write));
        CHECK(platform::removeFile(fileLink));
        CHECK_EQ(platform::pathKind(fileLink), platform::PathKind::Missing);
        CHECK(outsideUntouched());
    }

    t.note("a read-only file is removed, a folder is not");
    const std::string plain = dir + "plain.txt";
    CHECK(writeFile(plain, "x"));
    CHECK(platform::setReadOnly(plain, true));
    CHECK(platform::removeFile(plain));
    CHECK_EQ(platform::pathKind(plain), platform::PathKind::Missing);
    CHECK(!platform::removeFile(plain));
    CHECK(!platform::removeFile(outside));
    CHECK(platform::removeTree(dir + "missing"));

    CHECK(platform::setReadOnly(kept, false));
}

// Removal goes level by level relative to open folders: a tree deeper than
// any path to it may be long goes whole, read-only files and folders included.
PLATFORM_CASE(removal_of_deep_trees)
{
    const support::TempDir temp;
    const std::string top = temp.path() + "Setup";
    platform::Folder drive, level;
    CHECK_EQ(platform::openFolder(temp.path(), drive), platform::OpenStatus::Ok);
    CHECK_EQ(platform::createFolderIn(drive, "Setup", level), platform::OpenStatus::Ok);
    const int depth = support::deepTreeLevels();
    for (int i = 0; i < depth && level.isOpen(); ++i) {
        const int fd = platform::createFileIn(level, "file.txt");
        CHECK(fd >= 0);
        if (i % 10 == 0)
            CHECK(platform::setPermissions(fd, 0444));
        CHECK(support::writeAndClose(fd, "x"));
        platform::Folder next;
        CHECK_EQ(platform::createFolderIn(level, "level", next), platform::OpenStatus::Ok);
        if (i % 7 == 0)
            CHECK(platform::setPermissions(level, 0555));
        level = std::move(next);
    }
    level.close();
    std::printf("%d levels\n", depth);
    CHECK(platform::removeTree(top));
    CHECK_EQ(platform::pathKind(top), platform::PathKind::Missing);
    CHECK_EQ(platform::kindIn(drive, "Setup"), platform::PathKind::Missing);
}

// Creating, opening and removing by name inside an open folder: what stands
// at the name is never opened as something else.
PLATFORM_CASE(folder_relative_calls)
{
    namespace fs = std::filesystem;
    const support::TempDir temp;
    const char sep = char(fs::path::preferred_separator);
    platform::Folder dir;
    CHECK_EQ(platform::openFolder(temp.path(), dir), platform::OpenStatus::Ok);
    CHECK_EQ(platform::openFolder(temp.path() + "missing", dir), platform::OpenStatus::Missing);
    CHECK(!dir.isOpen());
    CHECK_EQ(platform::openFolder(temp.path(), dir), platform::OpenStatus::Ok);

    t.note("a new file, and one already there");
    platform::OpenStatus status = platform::OpenStatus::Failed;
    int fd = platform::createFileIn(dir, "log.txt", &status);
    CHECK_EQ(status, platform::OpenStatus::Ok);
    CHECK(support::writeAndClose(fd, "one"));
    CHECK_EQ(platform::createFileIn(dir, "log.txt", &status), -1);
    CHECK_EQ(status, platform::OpenStatus::Exists);
    CHECK_EQ(readFile(temp.path() + "log.txt"), "one");
    fd = platform::openRegularFileIn(dir, "log.txt", platform::FileAccess::Append, &status);
    CHECK_EQ(status, platform::OpenStatus::Ok);
    CHECK(support::writeAndClose(fd, "two"));
    CHECK_EQ(readFile(temp.path() + "log.txt"), "onetwo");
    CHECK_EQ(platform::kindIn(dir, "log.txt"), platform::PathKind::File);

    t.note("folders");
    platform::Folder sub;
    CHECK_EQ(platform::createFolderIn(dir, "sub", sub), platform::OpenStatus::Ok);
    CHECK_EQ(platform::createFolderIn(dir, "sub", sub), platform::OpenStatus::Exists);
    CHECK_EQ(platform::createFolderIn(dir, "sub", sub, true), platform::OpenStatus::Ok);
    CHECK_EQ(platform::createFolderIn(dir, "log.txt", sub, true), platform::OpenStatus::WrongKind);
    CHECK_EQ(platform::openFolderIn(dir, "log.txt", sub), platform::OpenStatus::WrongKind);
    CHECK_EQ(platform::openFolderIn(dir, "none", sub), platform::OpenStatus::Missing);
    CHECK_EQ(platform::openRegularFileIn(dir, "sub", platform::FileAccess::Read, &status), -1);
    CHECK_EQ(status, platform::OpenStatus::WrongKind);
    CHECK_EQ(platform::openRegularFileIn(dir, "none", platform::FileAccess::Read, &status), -1);
    CHECK_EQ(status, platform::OpenStatus::Missing);
    CHECK_EQ(platform::kindIn(dir, "sub"), platform::PathKind::Folder);

    t.note("names are single components");
    for (const char *bad : { "", ".", "..", "sub/x" }) {
        CHECK_EQ(platform::createFileIn(dir, bad, &status), -1);
        CHECK_EQ(platform::openFolderIn(dir, bad, sub), platform::OpenStatus::Failed);
    }

    t.note("a second name of the file");
    const std::string second = temp.path() + "second.txt";
    std::error_code ec;
    fs::create_hard_link(temp.path() + "log.txt", second, ec);
    if (!ec) {
        CHECK_EQ(platform::openRegularFileIn(dir, "log.txt", platform::FileAccess::Append, &status), -1);
        CHECK_EQ(status, platform::OpenStatus::WrongKind);
        CHECK(platform::removeFileIn(dir, "second.txt"));
    } else {
        std::printf("no hard links here: that check is skipped\n");
    }

    if (support::makeFileLink(temp.path() + "linked.txt", temp.path() + "log.txt")) {
        t.note("a link at the name");
        CHECK_EQ(platform::openRegularFileIn(dir, "linked.txt", platform::FileAccess::Append, &status), -1);
        CHECK_EQ(status, platform::OpenStatus::Link);
        CHECK_EQ(platform::createFileIn(dir, "linked.txt", &status), -1);
        CHECK_EQ(status, platform::OpenStatus::Exists);
        CHECK_EQ(platform::kindIn(dir, "linked.txt"), platform::PathKind::Link);
        CHECK(platform::removeFileIn(dir, "linked.txt"));
        CHECK_EQ(readFile(temp.path() + "log.txt"), "onetwo");
    }

    t.note("removal");
    CHECK(!platform::removeFileIn(dir, "sub"));
    CHECK(platform::removeFileIn(dir, "log.txt"));
    CHECK_EQ(platform::kindIn(dir, "log.txt"), platform::PathKind::Missing);
    CHECK(!platform::removeFileIn(dir, "log.txt"));
    sub.close();
    CHECK(platform::removeEmptyFolderIn(dir, "sub"));
    CHECK_EQ(platform::kindIn(dir, "sub"), platform::PathKind::Missing);
    CHECK(platform::removeTreeIn(dir, "sub")); // nothing there: done
    (void)sep;
}

// What the installer runs elevated is released into a folder where any user
// may create, and on Windows change what is created: it is created new,
// never through what stands there, and nobody but Administrators and SYSTEM
// may change it (nor, in the setup folder, what is extracted into it). Wine
// maps a descriptor to Unix mode bits and reads back one made from those, so
// what is passed on to the inside, and the protection from the folder around,
// are checked only where the system shows them.
PLATFORM_CASE(protected_creation)
{
    namespace fs = std::filesystem;
    const support::TempDir temp;
    const char sep = char(fs::path::preferred_separator);
    const std::string drive = temp.path() + "drive";
    support::clearUmask();
    CHECK(support::makeDriveLikeFolder(drive));

    t.note("the check sees what others may change");
    CHECK(support::makeOpenFile(drive + sep + "open.txt"));
    CHECK(support::othersMayChange(drive + sep + "open.txt"));
    const bool passedOn = support::passesProtectionOn();
    const bool descriptors = support::keepsSecurityDescriptors();
    if (passedOn) {
        // Created the ordinary way, a file is open to others: on Windows it
        // takes the drive's Modify for users.
        CHECK(support::makeOrdinaryFile(drive + sep + "ordinary.txt"));
        CHECK(support::othersMayChange(drive + sep + "ordinary.txt"));
    }
    if (descriptors)
        CHECK(support::inheritsFromParent(drive + sep + "ordinary.txt"));

    t.note("a protected file");
    const std::string tool = drive + sep + "InstallPatch.exe";
    const int fd = platform::createProtectedFile(tool);
    CHECK(fd >= 0);
    CHECK(fd >= 0 && support::writeAndClose(fd, "released"));
    CHECK_EQ(readFile(tool), "released");
    CHECK_EQ(platform::pathKind(tool), platform::PathKind::File);
    CHECK(!support::othersMayChange(tool));
    if (descriptors)
        CHECK(!support::inheritsFromParent(tool));

    t.note("a protected folder and what is created inside");
    const std::string setup = drive + sep + "Setup";
    CHECK(platform::createProtectedFolder(setup));
    CHECK_EQ(platform::pathKind(setup), platform::PathKind::Folder);
    CHECK(!support::othersMayChange(setup));
    if (descriptors)
        CHECK(!support::inheritsFromParent(setup));
    if (passedOn) {
        CHECK(support::makeOrdinaryFile(setup + sep + "Setup.exe"));
        CHECK(!support::othersMayChange(setup + sep + "Setup.exe"));
        CHECK(fs::create_directory(setup + sep + "data"));
        CHECK(!support::othersMayChange(setup + sep + "data"));
    }

    t.note("something already standing there");
    CHECK_EQ(platform::createProtectedFile(tool), -1);
    CHECK_EQ(readFile(tool), "released");
    CHECK_EQ(platform::createProtectedFile(setup), -1);
    CHECK(!platform::createProtectedFolder(setup));
    CHECK(!platform::createProtectedFolder(tool));
    CHECK_EQ(readFile(tool), "released");

    t.note("links standing there");
    const std::string outside = temp.path() + "outside";
    CHECK(fs::create_directory(outside));
    const std::string folderLink = drive + sep + "Linked";
    CHECK(support::makeFolderLink(folderLink, outside));
    CHECK(!platform::createProtectedFolder(folderLink));
    CHECK_EQ(platform::createProtectedFile(folderLink), -1);
    CHECK(fs::is_empty(outside));
    const std::string missing = outside + sep + "written.exe";
    if (support::makeFileLink(drive + sep + "donet.exe", missing)) {
        CHECK_EQ(platform::createProtectedFile(drive + sep + "donet.exe"), -1);
        CHECK(!platform::createProtectedFolder(drive + sep + "donet.exe"));
        CHECK(!support::fileExists(missing));
    } else {
        std::printf("no file links here: the dangling link is skipped\n");
    }
}

// Markers and detector output lie where others may plant things: they are
// read only from the regular file that stands there, never through a link or
// a second name of a file elsewhere, and the identity of what was read shows
// whether it is the file made earlier.
PLATFORM_CASE(open_regular_file)
{
    namespace fs = std::filesystem;
    const support::TempDir temp;
    const std::string dir = temp.path();

    const std::string made = dir + "checktest.xml";
    platform::FileId madeId, otherId, readId;
    const int fd = platform::createProtectedFile(made);
    CHECK(fd >= 0 && platform::fileIdOf(fd, madeId));
    CHECK(fd >= 0 && support::writeAndClose(fd, "<xml/>"));
    CHECK(writeFile(dir + "other.txt", "other"));
    const int other = platform::openRegularFile(dir + "other.txt", &otherId);
    CHECK(other >= 0);
    std::fclose(other >= 0 ? fdopen(other, "rb") : nullptr);

    const int in = platform::openRegularFile(made, &readId);
    CHECK(in >= 0);
    if (in >= 0) {
        char buf[16] = {};
        FILE *f = fdopen(in, "rb");
        CHECK(f && std::fread(buf, 1, sizeof buf, f) == 6);
        CHECK_EQ(std::string(buf), "<xml/>");
        if (f)
            std::fclose(f);
    }
    CHECK(readId == madeId);
    CHECK(otherId != madeId);

    t.note("anything else standing there");
    CHECK_EQ(platform::openRegularFile(dir + "missing.txt"), -1);
    CHECK(fs::create_directory(dir + "folder"));
    CHECK_EQ(platform::openRegularFile(dir + "folder"), -1);
    std::error_code error;
    fs::create_hard_link(dir + "other.txt", dir + "second-name.txt", error);
    CHECK(!error);
    CHECK_EQ(platform::openRegularFile(dir + "second-name.txt"), -1);
    CHECK_EQ(platform::openRegularFile(dir + "other.txt"), -1);
    if (support::makeFileLink(dir + "link.txt", made))
        CHECK_EQ(platform::openRegularFile(dir + "link.txt"), -1);
    else
        std::printf("no file links here: the link is skipped\n");
}

// What the archiver reads its sources through: whole files in pieces, the
// end as no error, positions from each origin, and why a file would not open.
PLATFORM_CASE(reading_named_files)
{
    const support::TempDir temp;
    const std::string dir = temp.path();
    std::string data;
    for (int i = 0; data.size() < 100000; ++i)
        data += "line " + std::to_string(i) + "\n";
    CHECK(writeFile(dir + "data.txt", data));
    const int fd = platform::openForReading(dir + "data.txt");
    CHECK(fd >= 0);
    if (fd < 0)
        return;
    std::string read;
    char buf[4096];
    int64_t n;
    while ((n = platform::readFrom(fd, buf, sizeof buf)) > 0)
        read.append(buf, size_t(n));
    CHECK_EQ(n, 0);
    CHECK(read == data);
    CHECK_EQ(platform::seekIn(fd, 0, 2), int64_t(data.size()));
    CHECK_EQ(platform::seekIn(fd, 5, 0), 5);
    CHECK_EQ(platform::seekIn(fd, 2, 1), 7);
    CHECK_EQ(platform::readFrom(fd, buf, 4), 4);
    CHECK_EQ(std::string(buf, 4), data.substr(7, 4));
    CHECK_EQ(platform::seekIn(fd, 10, 2), int64_t(data.size()) + 10);
    CHECK_EQ(platform::readFrom(fd, buf, 4), 0);
    CHECK_EQ(platform::seekIn(fd, -1, 0), -1);
    CHECK_EQ(platform::seekIn(fd, 0, 3), -1);
    CHECK(platform::closeFile(fd));

    t.note("a missing file");
    CHECK_EQ(platform::openForReading(dir + "missing.txt"), -1);
    CHECK(platform::lastErrorNumber() != 0);
    CHECK(!platform::lastErrorText().empty());
}

PLATFORM_CASE(native_processor_width)
{
    // The 64-bit architectures (AMD64, IA64, IA32 on Win64, Alpha64).
    const int wide[] = { 9, 6, 10, 7 };
    const int native = platform::nativeProcessorArchitecture();
    t.note("native architecture " + std::to_string(native));
    CHECK(std::find(std::begin(wide), std::end(wide), native) != std::end(wide));
    if (sizeof(void *) == 4) {
        // A 32-bit process: the emulated view says x86, which is why the
        // native call has to be asked.
        std::printf("32-bit process\n");
        CHECK_EQ(support::emulatedArchitecture(), 0);
    }
}

PLATFORM_CASE(executable_folder)
{
    // Where the program's own libraries are looked for, so it must be this
    // program's folder exactly.
    const std::string folder = platform::executableFolder();
    std::printf("executable folder: %s\n", folder.c_str());
    CHECK(!folder.empty());
    CHECK(folder.back() != '/');
    CHECK(folder.find('\\') == std::string::npos);
    std::string expected = support::programDir();
    std::replace(expected.begin(), expected.end(), '\\', '/');
    CHECK_EQ(folder + "/", expected);
    CHECK(support::fileExists(folder + "/platform-cases" + support::exeSuffix()));
}

PLATFORM_CASE(uptime_advances)
{
    const uint64_t before = platform::uptimeMilliseconds();
    support::sleepMs(300);
    const uint64_t after = platform::uptimeMilliseconds();
    CHECK(before > 0);
    CHECK(after >= before + 250);
    CHECK(after < before + 60000);
}

PLATFORM_CASE(file_times)
{
    const support::TempDir temp;
    const std::string dir = temp.path();
    const std::string file = dir + "timed.bin";
    CHECK(writeFile(file, "x"));

    // 2009-07-22 08:15:30.1234567, 2012-03-04 05:06:07.8901234 and
    // 2020-10-11 12:13:14.1516178 UTC: every 100 ns digit in use.
    const uint64_t creation = 128927241301234567ULL;
    const uint64_t access = 129753111678901234ULL;
    const uint64_t write = 132468919941516178ULL;
    CHECK(platform::setFileTimes(file, &creation, &access, &write));
    platform::FileTimes got;
    CHECK(platform::getFileTimes(file, got));
    CHECK_EQ(got.access, access);
    CHECK_EQ(got.write, write);
    // Skipped under Wine (it keeps no creation time) and on the stand-in.
    if (support::keepsCreationTime())
        CHECK_EQ(got.creation, creation);

    // A null time stays as it is. 2021-01-02 03:04:05.6789012 UTC.
    const uint64_t laterWrite = 132540302456789012ULL;
    CHECK(platform::setFileTimes(file, nullptr, nullptr, &laterWrite));
    CHECK(platform::getFileTimes(file, got));
    CHECK_EQ(got.access, access);
    CHECK_EQ(got.write, laterWrite);

    // Folders cannot be opened for this, missing files not at all.
    CHECK(!platform::setFileTimes(dir, nullptr, nullptr, &write));
    CHECK(!platform::setFileTimes(dir + "missing", nullptr, nullptr, &write));
    CHECK(!platform::getFileTimes(dir + "missing", got));
}

namespace {

std::string calendarText(const platform::CalendarTime &c)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.year, c.month, c.day,
                  c.hour, c.minute, c.second, c.milliseconds);
    return buf;
}

} // namespace

// A fixed zone eight hours east of UTC, no daylight saving.
PLATFORM_CASE_TZ(local_calendar_time, "XST-8")
{
    struct Row {
        uint64_t utc;
        const char *utcText;
        const char *localText;
    };
    const Row rows[] = {
        { 130776356967890000ULL, "2015-06-01 12:34:56.789", "2015-06-01 20:34:56.789" },
        { 131012496000000000ULL, "2016-02-29 20:00:00.000", "2016-03-01 04:00:00.000" },
        { 157469183999990000ULL, "2099-12-31 23:59:59.999", "2100-01-01 07:59:59.999" },
        { 116444700000000000ULL, "1969-12-31 23:00:00.000", "1970-01-01 07:00:00.000" },
        { 0ULL, "1601-01-01 00:00:00.000", "1601-01-01 08:00:00.000" },
    };
    for (const Row &row : rows) {
        t.note(std::string("converting ") + row.utcText);
        platform::CalendarTime calendar;
        CHECK(platform::fileTimeToCalendar(row.utc, calendar));
        CHECK_EQ(calendarText(calendar), row.utcText);
        uint64_t local = 0;
        CHECK(platform::fileTimeToLocalFileTime(row.utc, local));
        CHECK_EQ(local, row.utc + 8ULL * 3600 * 10000000);
        CHECK(platform::fileTimeToCalendar(local, calendar));
        CHECK_EQ(calendarText(calendar), row.localText);
    }
    t.note("converting a time past the last valid one");
    platform::CalendarTime calendar;
    CHECK(!platform::fileTimeToCalendar(0x8000000000000000ULL, calendar));
}

// Local file time uses the zone's offset of today, not of the instant: a
// winter and a summer time move by the same amount.
PLATFORM_CASE_TZ(local_time_uses_current_offset, "XST5XDT,M3.2.0,M11.1.0")
{
    const uint64_t winter = 130657968000000000ULL; // 2015-01-15 12:00 UTC
    const uint64_t summer = 130814352000000000ULL; // 2015-07-15 12:00 UTC
    uint64_t winterLocal = 0, summerLocal = 0;
    CHECK(platform::fileTimeToLocalFileTime(winter, winterLocal));
    CHECK(platform::fileTimeToLocalFileTime(summer, summerLocal));
    const int64_t hour = 3600LL * 10000000;
    const int64_t winterShift = int64_t(winterLocal - winter);
    const int64_t summerShift = int64_t(summerLocal - summer);
    CHECK_EQ(winterShift, summerShift);
    CHECK(winterShift == -5 * hour || winterShift == -4 * hour);
}
