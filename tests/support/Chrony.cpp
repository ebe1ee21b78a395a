#include "support/Chrony.h"
#include "support/ContainedProcess.h"
#include "support/Namespace.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

QString Chrony::executable()
{
    // The copy unpacked by tools/unpack-daemons.sh first: chrony is never installed here.
    QString path = QStandardPaths::findExecutable(QStringLiteral("chronyd"),
                                                  {QStringLiteral(QUORVEL_SOURCE_DIR "/.cache/unpacked/usr/sbin")});
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("chronyd"));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("chronyd"),
                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path;
}

QString Chrony::configPath() const
{
    return m_dir.filePath(QStringLiteral("chrony.conf"));
}

QString Chrony::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("chronyd.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}

bool Chrony::fail(const QString &why)
{
    stop();
    const QString text = log().trimmed();
    m_error = text.isEmpty() ? why : why + QStringLiteral("\nchronyd: ") + text;
    return false;
}

bool Chrony::start(uint16_t port, int timeoutMs)
{
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!launch(port, until))
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (!answers(static_cast<int>(std::max<long long>(left, 0))))
        return fail(QStringLiteral("chronyd does not answer on %1:%2").arg(address).arg(port));
    return true;
}

bool Chrony::startBeforeTheNetwork(uint16_t port, int timeoutMs)
{
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!launch(port, until))
        return false;
    if (!listens(until))
        return fail(QStringLiteral("chronyd has not bound %1:%2").arg(address).arg(port));
    return true;
}

bool Chrony::launch(uint16_t port, Clock::time_point until)
{
    stop();
    m_error.clear();
    m_port = port;
    const QString program = executable();
    if (program.isEmpty())
        return fail(QStringLiteral("chronyd not found: run tools/unpack-daemons.sh"));
    if (!insideUserNamespace())
        return fail(QStringLiteral("refusing to start chronyd outside a user namespace; run the test through tests/support/sandbox.sh"));
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder: ") + m_dir.errorString());

    const QString pidPath = m_dir.filePath(QStringLiteral("chronyd.pid"));
    QFile::remove(pidPath);
    QFile config(configPath());
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write ") + config.fileName());
    // bindcmdaddress / : no command socket under /run, nothing outside our folder.
    config.write(QStringLiteral("local stratum 8\n"
                                "allow 127.0.0.0/8\n"
                                "allow ::1\n"
                                "bindaddress %4\n"
                                "port %1\n"
                                "cmdport 0\n"
                                "bindcmdaddress /\n"
                                "pidfile %2\n"
                                "driftfile %3\n")
                     .arg(port)
                     .arg(pidPath, m_dir.filePath(QStringLiteral("chronyd.drift")), address)
                     .toLocal8Bit());
    if (!ipv6Address.isEmpty())
        config.write(QStringLiteral("bindaddress %1\nallow %1\n").arg(ipv6Address).toLocal8Bit());
    config.write(extraConfig.toLocal8Bit() + '\n');
    config.close();

    // -x: never adjust the clock; -d: stay in the foreground (our child) and log to stderr.
    const QByteArray exe = QFile::encodeName(program);
    const QByteArray conf = QFile::encodeName(configPath());
    std::vector<QByteArray> args{exe, "-x", "-d", "-u", "root", "-f", conf};
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const QByteArray logPath = QFile::encodeName(m_dir.filePath(QStringLiteral("chronyd.log")));
    const int logFd = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        if (logFd >= 0)
            ::close(logFd);
        if (nullFd >= 0)
            ::close(nullFd);
        return fail(QStringLiteral("cannot open chronyd's log file"));
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Dies with the test process, even when that one crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(nullFd, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        ::execv(exe.constData(), argv.data());
        ::_exit(127);
    }
    ::close(logFd);
    ::close(nullFd);
    if (child < 0)
        return fail(QStringLiteral("fork failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
    m_pid = child;

    for (;;) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return fail(QStringLiteral("chronyd ended at start (status %1)").arg(status));
        }
        if (QFileInfo(pidPath).size() > 0)
            return true;
        if (Clock::now() >= until)
            return fail(QStringLiteral("chronyd wrote no pid file in time"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Chrony::answers(int timeoutMs) const
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &to.sin_addr) != 1) {
        ::close(fd);
        return false;
    }
    bool ok = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char request[48] = {0x23}; // version 4, client
        char reply[512];
        do {
            ::send(fd, request, sizeof request, 0);
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) > 0 && ::recv(fd, reply, sizeof reply, 0) >= 48) {
                ok = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (Clock::now() < until);
    }
    ::close(fd);
    return ok;
}

bool Chrony::listens(Clock::time_point until) const
{
    in_addr ip{};
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &ip) != 1)
        return false;
    // The kernel's table of UDP sockets in this thread's network namespace, where the
    // local address is the raw address word and the port, both in hex.
    const QByteArray bound = QStringLiteral("%1:%2")
                                 .arg(ip.s_addr, 8, 16, QLatin1Char('0'))
                                 .arg(m_port, 4, 16, QLatin1Char('0'))
                                 .toUpper()
                                 .toLatin1();
    for (;;) {
        QFile table(QStringLiteral("/proc/thread-self/net/udp"));
        if (table.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : table.readAll().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() > 1 && fields[1] == bound)
                    return true;
            }
        }
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Chrony::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    if (!reapedWithin(m_pid, 5000)) {
        ::kill(m_pid, SIGKILL);
        reapedWithin(m_pid, 5000);
    }
    m_pid = -1;
}
