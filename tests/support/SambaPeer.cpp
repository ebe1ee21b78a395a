#include "support/SambaPeer.h"
#include "support/Namespace.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char kLog[] = "smbd.log";

// A preload library of a package, wherever the architecture puts it.
QString findLibrary(const QString &name)
{
    QStringList folders{QStringLiteral("/usr/lib"), QStringLiteral("/usr/lib64")};
    for (const QString &sub : QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("*-linux-gnu*")}, QDir::Dirs))
        folders.prepend(QStringLiteral("/usr/lib/") + sub);
    for (const QString &folder : folders) {
        const QString path = folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

QString run(const QString &program, const QStringList &arguments, int *exitCode)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ended = process.waitForFinished(10000);
    *exitCode = ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAll()).trimmed();
}

// True when something accepts a TCP connection on address:445 within waitMs.
bool accepts(const QString &address, int waitMs)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(445);
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &to.sin_addr) != 1)
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        ok = ::poll(&p, 1, waitMs) > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

bool addLoopbackAddress(const QString &address, QString *error)
{
    int status = 0;
    const QString added = run(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("add"), address + QStringLiteral("/8"),
                                                     QStringLiteral("dev"), QStringLiteral("lo")},
                              &status);
    // Already there from an earlier peer of the same test is as good.
    const QString shown = run(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("addr"), QStringLiteral("show"),
                                                     QStringLiteral("dev"), QStringLiteral("lo")},
                              &status);
    if (shown.contains(QStringLiteral("inet ") + address + QLatin1Char('/')))
        return true;
    if (error)
        *error = QStringLiteral("cannot add %1 to lo: %2").arg(address, added);
    return false;
}

QString SambaPeer::executable()
{
    // The copy unpacked by tools/unpack-daemons.sh first: samba is never installed here.
    QString path = QStandardPaths::findExecutable(QStringLiteral("smbd"),
                                                  {QStringLiteral(QUORVEL_SOURCE_DIR "/.cache/unpacked/usr/sbin")});
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("smbd"));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("smbd"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path;
}

QDateTime SambaPeer::defaultTime()
{
    return QDateTime(QDate(2028, 2, 29), QTime(4, 5, 6), Qt::UTC);
}

QDateTime SambaPeer::clockNow() const
{
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started);
    return m_time.addMSecs(since.count());
}

QString SambaPeer::log() const
{
    QString text;
    QFile out(m_dir.filePath(QLatin1String(kLog)));
    if (out.open(QIODevice::ReadOnly))
        text += QString::fromLocal8Bit(out.readAll());
    const QDir logs(m_dir.filePath(QStringLiteral("log")));
    for (const QString &name : logs.entryList(QDir::Files)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QStringLiteral("--- ") + name + QLatin1Char('\n') + QString::fromLocal8Bit(file.readAll());
    }
    return text;
}

bool SambaPeer::fail(QString why)
{
    stop();
    const QString text = log().trimmed();
    m_error = text.isEmpty() ? why : why + QStringLiteral("\nsmbd:\n") + text;
    return false;
}

bool SambaPeer::start(const QString &address, const QDateTime &time, int timeoutMs)
{
    stop();
    m_error.clear();
    m_address = address;
    m_time = time.toUTC();
    if (!insideUserNamespace())
        return fail(QStringLiteral("refusing to start smbd outside a user namespace; run the test through tests/support/sandbox.sh"));
    const QString smbd = executable();
    if (smbd.isEmpty())
        return fail(QStringLiteral("smbd not found: run tools/unpack-daemons.sh"));
    const QString uidWrapper = findLibrary(QStringLiteral("libuid_wrapper.so"));
    const QString faketime = findLibrary(QStringLiteral("faketime/libfaketime.so.1"));
    if (uidWrapper.isEmpty() || faketime.isEmpty())
        return fail(QStringLiteral("libuid_wrapper.so or libfaketime.so.1 missing: tools/deps.sh --test installs them"));
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder: ") + m_dir.errorString());
    QString why;
    if (!addLoopbackAddress(address, &why))
        return fail(why);

    const QDir dir(m_dir.path());
    for (const char *sub : {"lock", "state", "cache", "private", "pid", "ncalrpc", "bind-dns", "winbindd", "log"})
        dir.mkpath(QLatin1String(sub));
    QFile templ(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/support/smb.conf.in"));
    if (!templ.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read ") + templ.fileName());
    QString config = QString::fromUtf8(templ.readAll());
    config.replace(QStringLiteral("@DIR@"), m_dir.path()).replace(QStringLiteral("@ADDRESS@"), address);
    const QString configPath = dir.filePath(QStringLiteral("smb.conf"));
    QFile conf(configPath);
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate) || conf.write(config.toUtf8()) < 0)
        return fail(QStringLiteral("cannot write ") + configPath);
    conf.close();

    QProcessEnvironment env;
    // uid_wrapper: smbd insists on root and calls setgroups, which a user namespace refuses.
    env.insert(QStringLiteral("LD_PRELOAD"), uidWrapper + QLatin1Char(':') + faketime);
    env.insert(QStringLiteral("UID_WRAPPER"), QStringLiteral("1"));
    env.insert(QStringLiteral("UID_WRAPPER_ROOT"), QStringLiteral("1"));
    // libfaketime reads the start in the local time zone; smbd's children keep counting from it.
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("FAKETIME"), m_time.toString(QStringLiteral("'@'yyyy-MM-dd hh:mm:ss")));
    env.insert(QStringLiteral("FAKETIME_DONT_RESET"), QStringLiteral("1"));
    // -F: in the foreground, our namespace's first process. Never --no-process-group:
    // smbd then signals the whole process group of its caller when it stops.
    // -l: even the log opened before smb.conf is read lies in our folder.
    m_started = std::chrono::steady_clock::now();
    if (!m_process.start(smbd,
                         {QStringLiteral("-F"), QStringLiteral("--debug-stdout"), QStringLiteral("-s"), configPath,
                          QStringLiteral("-l"), dir.filePath(QStringLiteral("log"))},
                         env, dir.filePath(QLatin1String(kLog))))
        return fail(m_process.errorString());

    const QDeadlineTimer deadline(timeoutMs);
    while (!accepts(address, 200)) {
        if (!m_process.isRunning())
            return fail(QStringLiteral("smbd ended at start"));
        if (deadline.hasExpired())
            return fail(QStringLiteral("smbd does not accept connections on %1:445 within %2 ms").arg(address).arg(timeoutMs));
        QThread::msleep(50);
    }
    return true;
}

void SambaPeer::stop()
{
    m_process.stop();
}

bool SilentPeer::start(const QString &address)
{
    stop();
    m_address = address;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(445);
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &at.sin_addr) != 1) {
        m_error = QStringLiteral("not an IPv4 address: ") + address;
        return false;
    }
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (m_fd < 0 || ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::bind(m_fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0 || ::listen(m_fd, 16) != 0) {
        m_error = QStringLiteral("cannot listen on %1:445: %2").arg(address, QString::fromLocal8Bit(std::strerror(errno)));
        stop();
        return false;
    }
    return true;
}

void SilentPeer::stop()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
