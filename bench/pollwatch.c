/* Preloaded into the installer by bench/responsiveness.sh: records when the
 * main thread is busy, i.e. every stretch between leaving one event-loop poll
 * and entering the next, into the file named by POLLWATCH_FILE (mapped
 * shared, so it survives the process ending at once without any exit code).
 * Layout: a 64-bit count, then that many records of four nanosecond
 * counts: CLOCK_MONOTONIC when it left a poll and when it entered the next,
 * and the thread's CPU time at both (how much of the stretch it worked,
 * rather than waited for the CPU, the disk or the X server).
 *   cc -shared -fPIC -O2 -o pollwatch.so bench/pollwatch.c -ldl */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define CAPACITY (1u << 20)

static uint64_t *trace;      /* count, then records */
static uint64_t left_at;     /* when the main thread last left a poll, 0 before */
static uint64_t left_cpu_at; /* its CPU time then */

static uint64_t now(clockid_t clock)
{
    struct timespec t;
    clock_gettime(clock, &t);
    return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

__attribute__((constructor)) static void open_trace(void)
{
    const char *path = getenv("POLLWATCH_FILE");
    if (!path)
        return;
    size_t size = (1 + 4 * (size_t)CAPACITY) * sizeof(uint64_t);
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    /* Only the installer itself: not the programs it starts. */
    unsetenv("LD_PRELOAD");
    unsetenv("POLLWATCH_FILE");
    if (fd < 0 || ftruncate(fd, (off_t)size) != 0)
        return;
    void *map = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map != MAP_FAILED)
        trace = map;
}

static int main_thread(void) { return trace && syscall(SYS_gettid) == getpid(); }

static void entering(void)
{
    if (!main_thread() || !left_at || trace[0] >= CAPACITY)
        return;
    uint64_t n = trace[0];
    trace[1 + 4 * n] = left_at;
    trace[2 + 4 * n] = now(CLOCK_MONOTONIC);
    trace[3 + 4 * n] = left_cpu_at;
    trace[4 + 4 * n] = now(CLOCK_THREAD_CPUTIME_ID);
    __atomic_store_n(&trace[0], n + 1, __ATOMIC_RELEASE);
}

static void leaving(void)
{
    if (main_thread()) {
        left_cpu_at = now(CLOCK_THREAD_CPUTIME_ID);
        left_at = now(CLOCK_MONOTONIC);
    }
}

int poll(struct pollfd *fds, nfds_t n, int timeout)
{
    static int (*real)(struct pollfd *, nfds_t, int);
    if (!real)
        real = (int (*)(struct pollfd *, nfds_t, int))dlsym(RTLD_NEXT, "poll");
    entering();
    int r = real(fds, n, timeout);
    leaving();
    return r;
}

int ppoll(struct pollfd *fds, nfds_t n, const struct timespec *timeout, const sigset_t *mask)
{
    static int (*real)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);
    if (!real)
        real = (int (*)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *))dlsym(RTLD_NEXT, "ppoll");
    entering();
    int r = real(fds, n, timeout, mask);
    leaving();
    return r;
}
