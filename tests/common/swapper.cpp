// The attacker of the race fixtures: as the user nobody, swaps two entries of
// a folder it may write (renameat2 RENAME_EXCHANGE, one atomic step) as fast
// as it can, typically a folder of the installer's and a link to a folder
// only root may enter.
//   swapper READY STOP A B
// Started as root it drops to nobody first; it creates READY once it runs and
// stops when STOP exists (or after a minute). Exit 0 once it swapped at all.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: swapper READY STOP A B\n");
        return 2;
    }
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody || ::setgroups(0, nullptr) != 0 || ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0
            || ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0) {
            std::perror("swapper: dropping to nobody");
            return 3;
        }
    }
    const int ready = ::open(argv[1], O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (ready < 0) {
        std::perror("swapper: ready file");
        return 4;
    }
    ::close(ready);
    long swaps = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (long i = 0;; ++i) {
        if (::syscall(SYS_renameat2, AT_FDCWD, argv[3], AT_FDCWD, argv[4], RENAME_EXCHANGE) == 0)
            ++swaps;
        if (i % 64 == 0) {
            struct stat st {};
            if (::stat(argv[2], &st) == 0 || std::chrono::steady_clock::now() > end)
                break;
        }
    }
    std::printf("%ld swaps\n", swaps);
    return swaps > 0 ? 0 : 1;
}
