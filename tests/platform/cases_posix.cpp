// Cases of the stand-in alone: removal racing another user who swaps the
// folders being removed for links. Windows shows the same only on real
// Windows: Wine follows host links even through handle-relative opens.
#include "harness.h"
#include "support.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using support::readFile;
using support::writeFile;

namespace {

namespace fs = std::filesystem;

std::string name(char prefix, int i)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%03d", prefix, i);
    return buf;
}

// Files named as in the planted folder, so a swapped path finds them.
void fillFolder(const std::string &dir, const std::string &text)
{
    for (int i = 0; i < 100; ++i)
        writeFile(dir + "/" + name('f', i), text);
    fs::create_directory(dir + "/s");
    for (int i = 0; i < 20; ++i)
        writeFile(dir + "/s/" + name('g', i), text);
}

int countFiles(const std::string &dir)
{
    int n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
        n += it->is_regular_file() ? 1 : 0;
    return n;
}

} // namespace

// The cleanup of a planted Setup folder while its owner, another user,
// swaps a subfolder with a link to a folder only root may enter: nothing
// outside the working folder is touched, in any of 50 runs.
PLATFORM_CASE(removal_races_with_swapped_links)
{
    if (::geteuid() != 0) {
        std::printf("the swapper runs as nobody, which only root can arrange: not run\n");
        CHECK(std::getenv("CI") == nullptr); // CI runs as root: there it must run
        return;
    }
    const passwd *nobody = ::getpwnam("nobody");
    CHECK(nobody != nullptr);
    if (!nobody)
        return;
    const support::TempDir temp;
    const std::string drive = temp.path() + "drive";
    const std::string victim = temp.path() + "victim";
    CHECK(::mkdir(drive.c_str(), 0777) == 0 && ::chmod(drive.c_str(), 0777) == 0);
    CHECK(::mkdir(victim.c_str(), 0700) == 0);
    fillFolder(victim, "precious");
    const int victimFiles = countFiles(victim);
    CHECK_EQ(victimFiles, 120);

    const std::string setup = drive + "/Setup";
    int swapped = 0;
    for (int run = 0; run < 50; ++run) {
        t.note("run " + std::to_string(run));
        CHECK(fs::create_directory(setup));
        CHECK(fs::create_directory(setup + "/a"));
        fillFolder(setup + "/a", "planted");
        CHECK(::symlink(victim.c_str(), (setup + "/l").c_str()) == 0);
        for (const auto &entry : fs::recursive_directory_iterator(setup))
            CHECK(::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid) == 0);
        CHECK(::chown(setup.c_str(), nobody->pw_uid, nobody->pw_gid) == 0);

        const std::string ready = drive + "/ready", stop = drive + "/stop";
        support::Child swapper;
        CHECK(swapper.start(SWAPPER, { ready, stop, setup + "/a", setup + "/l" }));
        for (int waited = 0; !support::fileExists(ready) && waited < 10000; waited += 1)
            support::sleepMs(1);
        CHECK(support::fileExists(ready));

        platform::removeTree(setup);

        CHECK(writeFile(stop, "stop"));
        const int exitCode = swapper.waitExit(20000);
        swapped += exitCode == 0 ? 1 : 0;
        CHECK_EQ(countFiles(victim), victimFiles);
        CHECK_EQ(readFile(victim + "/" + name('f', 50)), "precious");
        // Once the other user stops, the rest goes too.
        CHECK(platform::removeTree(setup));
        CHECK_EQ(platform::pathKind(setup), platform::PathKind::Missing);
        fs::remove(ready);
        fs::remove(stop);
    }
    std::printf("the swapper swapped in %d of 50 runs\n", swapped);
    CHECK(swapped > 0);
}

// A pipe planted where a file is opened neither blocks the open nor counts as
// the file.
PLATFORM_CASE(planted_pipe_is_no_file)
{
    const support::TempDir temp;
    CHECK(::mkfifo((temp.path() + "in_log.txt").c_str(), 0666) == 0);
    platform::Folder dir;
    CHECK_EQ(platform::openFolder(temp.path(), dir), platform::OpenStatus::Ok);
    for (const auto access : { platform::FileAccess::Append, platform::FileAccess::Read }) {
        platform::OpenStatus status = platform::OpenStatus::Ok;
        CHECK_EQ(platform::openRegularFileIn(dir, "in_log.txt", access, &status), -1);
        CHECK_EQ(status, platform::OpenStatus::WrongKind);
    }
    CHECK(platform::removeFileIn(dir, "in_log.txt"));
}
