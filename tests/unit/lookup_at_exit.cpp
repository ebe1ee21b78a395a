// Looks one name up with a time limit and ends at once, as the program does after an
// update that gave up on the resolver. Prints what the look-up gave, and at its very end
// how many threads besides this one still run: no look-up may outlive the program.
// Usage: quorvel_lookup_at_exit HOST LIMIT_MS
#include "sntp/Net.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_returned;

long long msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

int threadCount()
{
    int count = 0;
    if (DIR *tasks = ::opendir("/proc/self/task")) {
        while (const dirent *entry = ::readdir(tasks))
            count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

// Registered before the first look-up, so that it runs after the network layer's own
// end. A thread that has been joined leaves /proc a moment later: wait for that, up to
// far less than the resolver's own 60 s.
void atEnd()
{
    const long long heldMs = msSince(g_returned);
    const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
    int left = threadCount() - 1;
    while (left > 0 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        left = threadCount() - 1;
    }
    std::printf("held-ms=%lld threads-left=%d\n", heldMs, left);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: quorvel_lookup_at_exit HOST LIMIT_MS\n", stderr);
        return 2;
    }
    std::atexit(atEnd);
    const Clock::time_point start = Clock::now();
    std::vector<net::Address> addresses;
    const int code = net::resolve(argv[1], "123", SOCK_DGRAM, net::Deadline(std::atoll(argv[2])), addresses);
    g_returned = Clock::now();
    std::printf("code=%d took-ms=%lld addresses=%zu\n", code, msSince(start), addresses.size());
    std::fflush(stdout);
    return 0;
}
