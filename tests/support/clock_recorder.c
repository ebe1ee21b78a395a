/* Preloaded into the program under test: records each request to set the
 * clock instead of making it. Each request appends one line
 * "<clock id> <seconds> <nanoseconds>" to the file named by
 * QUORVEL_CLOCK_RECORD and reports success. Without that variable the request
 * is refused (EPERM): the real clock is never touched either way. */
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
    const char *path = getenv("QUORVEL_CLOCK_RECORD");
    if (!path || !*path) {
        errno = EPERM;
        return -1;
    }
    char line[96];
    const int n = snprintf(line, sizeof line, "%lld %lld %lld\n", clock, seconds, nanoseconds);
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        errno = EPERM;
        return -1;
    }
    const ssize_t written = write(fd, line, (size_t)n);
    close(fd);
    if (written != n) {
        errno = EIO;
        return -1;
    }
    return 0;
}

int clock_settime(clockid_t clock, const struct timespec *tp)
{
    return record(clock, tp->tv_sec, tp->tv_nsec);
}

/* The older call, so that no path around the recorder reaches the kernel. */
int settimeofday(const struct timeval *tv, const struct timezone *tz)
{
    (void)tz;
    if (!tv) {
        errno = EINVAL;
        return -1;
    }
    return record(CLOCK_REALTIME, tv->tv_sec, (long long)tv->tv_usec * 1000);
}
