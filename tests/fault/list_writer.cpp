// Writes the two lists into an INI file through the list-writing procedure, for the
// kill test: "a" or "b" writes that set once; "loop" writes them in turn until killed,
// printing how long the first write took (microseconds) once it is done.
#include "settings/Lists.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstring>

namespace {

// Two sets big enough that one write takes a while, different in every entry.
void listsOf(char set, QStringList &servers, QStringList &computers)
{
    servers.clear();
    computers.clear();
    for (int i = 0; i < 3000; ++i)
        servers << QStringLiteral("server-%1-%2.example.test").arg(QLatin1Char(set)).arg(i);
    for (int i = 0; i < 1000; ++i)
        computers << QStringLiteral("PC-%1-%2").arg(QLatin1Char(set)).arg(i);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    TIniFile ini(QString::fromLocal8Bit(argv[1]));
    const char *mode = argv[2];
    QStringList servers[2], computers[2];
    listsOf('a', servers[0], computers[0]);
    listsOf('b', servers[1], computers[1]);
    if (std::strcmp(mode, "loop") != 0) {
        const int i = mode[0] == 'b' ? 1 : 0;
        writeLists(ini, servers[i], computers[i]);
        return 0;
    }
    QElapsedTimer timer;
    timer.start();
    for (unsigned n = 0;; ++n) {
        writeLists(ini, servers[n % 2], computers[n % 2]);
        if (n == 0) {
            std::printf("%lld\n", static_cast<long long>(timer.nsecsElapsed() / 1000));
            std::fflush(stdout);
        }
    }
}
