/* Preloaded by tools/bench-startup.sh for the accuracy rows: each request to set the clock
 * appends "<clock id> <nanoseconds>" to the file named by QUORVEL_BENCH_OFFSET: how far
 * the time asked for lies from this machine's clock at the moment of the call. The clock
 * is never set; the call reports success. chronyd on loopback serves this machine's own
 * clock, so the figure is the whole error of the time the program would have set. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static int record(long long clock, long long seconds, long long nanoseconds)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const char *path = getenv("QUORVEL_BENCH_OFFSET");
    if (!path || !*path) {
        errno = EPERM;
        return -1;
    }
    const long long offset = (seconds - (long long)now.tv_sec) * 1000000000LL + (nanoseconds - now.tv_nsec);
    char line[64];
    const int n = snprintf(line, sizeof line, "%lld %lld\n", clock, offset);
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, line, (size_t)n) != n) {
        if (fd >= 0)
            close(fd);
        errno = EIO;
        return -1;
    }
    close(fd);
    return 0;
}

int clock_settime(clockid_t clock, const struct timespec *tp)
{
    return record(clock, tp->tv_sec, tp->tv_nsec);
}

int settimeofday(const struct timeval *tv, const struct timezone *tz)
{
    (void)tz;
    if (!tv) {
        errno = EINVAL;
        return -1;
    }
    return record(CLOCK_REALTIME, tv->tv_sec, (long long)tv->tv_usec * 1000);
}
