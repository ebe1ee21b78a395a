/* Times one start of a program for tools/bench-startup.sh.
 *
 *   startwatch run -- PROGRAM [ARG...]
 *       Runs the program to its end. Prints "<wall µs> <peak RSS KiB> <CPU µs> <exit status>".
 *   startwatch map TITLE -- PROGRAM [ARG...]
 *       On $DISPLAY: runs the program until the server maps a window titled TITLE, then ends
 *       it (SIGKILL). Prints "<start to map µs> <peak RSS KiB> <CPU µs> 0".
 *
 * The clock starts just before fork(). Peak RSS and CPU time (user + system) come from
 * wait4(), the same figures as /usr/bin/time's %M, %U and %S, but CPU time to the
 * microsecond. The map is seen as the server's MapNotify on the root window (with no
 * window manager, every top-level window is the root's child), which needs no polling. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <poll.h>
#include <xcb/xcb.h>

static int64_t now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static pid_t start(char **argv)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Our own output is the figures: the program's goes to standard error.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execv(argv[0], argv);
        fprintf(stderr, "startwatch: %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    if (pid < 0)
        perror("startwatch: fork");
    return pid;
}

static int64_t cpu_us(const struct rusage *ru)
{
    return (int64_t)(ru->ru_utime.tv_sec + ru->ru_stime.tv_sec) * 1000000 + ru->ru_utime.tv_usec
        + ru->ru_stime.tv_usec;
}

static int run(char **argv)
{
    const int64_t t0 = now_us();
    const pid_t pid = start(argv);
    if (pid < 0)
        return 2;
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) != pid) {
        perror("startwatch: wait4");
        return 2;
    }
    const int64_t t1 = now_us();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("%lld %ld %lld %d\n", (long long)(t1 - t0), ru.ru_maxrss, (long long)cpu_us(&ru), code);
    return 0;
}

/* WM_NAME (or _NET_WM_NAME) of a window equals the title we wait for. */
static int titled(xcb_connection_t *c, xcb_window_t w, xcb_atom_t net_wm_name, xcb_atom_t utf8, const char *title)
{
    const xcb_atom_t names[2] = {net_wm_name, XCB_ATOM_WM_NAME};
    const xcb_atom_t types[2] = {utf8, XCB_ATOM_STRING};
    for (int i = 0; i < 2; ++i) {
        xcb_get_property_reply_t *r =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, names[i], types[i], 0, 256), NULL);
        if (!r)
            continue;
        const int len = xcb_get_property_value_length(r);
        const int match = len == (int)strlen(title) && memcmp(xcb_get_property_value(r), title, (size_t)len) == 0;
        free(r);
        if (match)
            return 1;
    }
    return 0;
}

static xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

static int map(const char *title, char **argv)
{
    int screen_number;
    xcb_connection_t *c = xcb_connect(NULL, &screen_number);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "startwatch: no X display\n");
        return 2;
    }
    const xcb_setup_t *setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    const xcb_atom_t net_wm_name = atom(c, "_NET_WM_NAME"), utf8 = atom(c, "UTF8_STRING");
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Checked, so the selection is in force before the program starts.
    xcb_generic_error_t *error = xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask));
    if (error) {
        fprintf(stderr, "startwatch: cannot watch the root window (error %d)\n", error->error_code);
        return 2;
    }

    const int64_t t0 = now_us();
    const pid_t pid = start(argv);
    if (pid < 0)
        return 2;
    int64_t mapped = -1;
    const int64_t deadline = t0 + 30 * 1000000;
    struct pollfd pfd = {xcb_get_file_descriptor(c), POLLIN, 0};
    int status = 0, exited = 0;
    struct rusage ru;
    while (mapped < 0) {
        xcb_generic_event_t *e;
        while (mapped < 0 && (e = xcb_poll_for_event(c))) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const int64_t t = now_us();
                const xcb_map_notify_event_t *m = (const xcb_map_notify_event_t *)e;
                if (titled(c, m->window, net_wm_name, utf8, title))
                    mapped = t - t0;
            }
            free(e);
        }
        if (mapped >= 0)
            break;
        if (xcb_connection_has_error(c)) {
            fprintf(stderr, "startwatch: lost the X display\n");
            break;
        }
        if (wait4(pid, &status, WNOHANG, &ru) == pid) {
            exited = 1;
            fprintf(stderr, "startwatch: the program ended (status %d) before its window was mapped\n", status);
            break;
        }
        if (now_us() > deadline) {
            fprintf(stderr, "startwatch: no window \"%s\" within 30 s\n", title);
            break;
        }
        poll(&pfd, 1, 100);
    }
    if (!exited) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &ru);
    }
    xcb_disconnect(c);
    if (mapped < 0)
        return 1;
    printf("%lld %ld %lld 0\n", (long long)mapped, ru.ru_maxrss, (long long)cpu_us(&ru));
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 4 && strcmp(argv[1], "run") == 0 && strcmp(argv[2], "--") == 0)
        return run(argv + 3);
    if (argc >= 5 && strcmp(argv[1], "map") == 0 && strcmp(argv[3], "--") == 0)
        return map(argv[2], argv + 4);
    fprintf(stderr, "usage: startwatch run -- PROGRAM [ARG...]\n"
                    "       startwatch map TITLE -- PROGRAM [ARG...]\n");
    return 2;
}
