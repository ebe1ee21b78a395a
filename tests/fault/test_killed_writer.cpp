// The program killed at any moment while it writes the lists: afterwards the file is
// always one whole version, the old or the new, never a mix or a cut-off file.
#include "settings/Lists.h"
#include "support/Files.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the writer; with loop, returns its pid once it has written once (0 on failure).
pid_t startWriter(const QString &path, const char *mode, int *output)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    const QByteArray file = path.toLocal8Bit();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(QUORVEL_LIST_WRITER, QUORVEL_LIST_WRITER, file.constData(), mode, nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    *output = fds[0];
    return pid;
}

int runWriter(const QString &path, const char *mode)
{
    int out = -1;
    const pid_t pid = startWriter(path, mode, &out);
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KilledWhileWriting, TheFileIsAlwaysTheOldOrTheNewOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("quorvel.ini"));
    // The two whole versions, as the writer produces them.
    ASSERT_EQ(runWriter(path, "b"), 0);
    const QByteArray versionB = readFile(path);
    ASSERT_EQ(runWriter(path, "a"), 0);
    const QByteArray versionA = readFile(path);
    ASSERT_NE(versionA, versionB);
    ASSERT_GT(versionA.size(), 100000);

    std::mt19937 random(20240517);
    int kills = 0, versionsSeen[2] = {0, 0};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        int out = -1;
        const pid_t pid = startWriter(path, "loop", &out);
        ASSERT_GT(pid, 0);
        // The time of one write, once the first is done: past start-up, inside the loop.
        char line[32] = {};
        const ssize_t n = ::read(out, line, sizeof line - 1);
        ::close(out);
        ASSERT_GT(n, 0) << "the writer ended before its first write";
        const long writeUs = std::max(1L, std::atol(line));
        // Anywhere in the next three writes, whatever this build's speed.
        ::usleep(useconds_t(std::uniform_int_distribution<long>(0, 3 * writeUs)(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status))
            ++kills;
        const QByteArray now = readFile(path);
        ASSERT_TRUE(now == versionA || now == versionB) << "a mixed or cut-off file of " << now.size() << " bytes";
        ++versionsSeen[now == versionA ? 0 : 1];
    }
    EXPECT_EQ(kills, 300);
    // Both versions turn up: the kills did land while writes were going on.
    EXPECT_GT(versionsSeen[0], 0);
    EXPECT_GT(versionsSeen[1], 0);
    const StoredLists lists = readLists(TIniFile(path));
    EXPECT_EQ(lists.servers.size(), 3000);
    EXPECT_EQ(lists.computers.size(), 1000);
}

} // namespace
