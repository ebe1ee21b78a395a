#include "support/ProgramRun.h"
#include "settings/IniFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <ctime>

namespace {
// Mounts are made in a mount namespace of the program's own, so nothing is left
// behind in the test process. $1: file to put over /etc/hosts, $2: folder to make
// read-only, $3: file to put over the system's trust store, $4: file to put over
// /etc/resolv.conf; any may be empty.
const char kMountScript[] = R"(set -e
if [ -n "$1" ]; then /bin/mount --bind "$1" /etc/hosts; fi
if [ -n "$2" ]; then /bin/mount --bind "$2" "$2"; /bin/mount -o remount,bind,ro "$2"; fi
if [ -n "$3" ]; then /bin/mount --bind "$3" /etc/ssl/certs/ca-certificates.crt; fi
if [ -n "$4" ]; then /bin/mount --bind "$4" /etc/resolv.conf; fi
shift 4
exec "$@"
)";

// Writes lines as a file in folder, for the mount script; empty lines: no file.
QString linesFile(const QTemporaryDir &folder, const char *name, const QStringList &lines)
{
    if (lines.isEmpty())
        return {};
    const QString path = folder.filePath(QLatin1String(name));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    return path;
}
} // namespace

long long wallClockMs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

ProgramRun::ProgramRun()
{
    const QDir dir(m_dir.path());
    for (const char *sub : {"config", "home", "run", "bin"})
        dir.mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(dir.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

ProgramRun::~ProgramRun()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool ProgramRun::running()
{
    m_process.waitForFinished(0);
    return m_process.state() == QProcess::Running;
}

QString ProgramRun::standardErrorPath() const { return m_dir.filePath(QStringLiteral("stderr")); }

QString ProgramRun::standardError()
{
    if (standardErrorToFile) {
        QFile file(standardErrorPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    m_standardError += QString::fromUtf8(m_process.readAllStandardError());
    return m_standardError;
}

void ProgramRun::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString ProgramRun::configDir() const { return m_dir.filePath(QStringLiteral("config")); }
QString ProgramRun::iniPath() const { return m_dir.filePath(QStringLiteral("config/quorvel.ini")); }
QString ProgramRun::canaryPath() const { return m_dir.filePath(QStringLiteral("canary")); }

void ProgramRun::writeIni(const QByteArray &text) const
{
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.fileName().toStdString();
    file.write(text);
}

QByteArray ProgramRun::readIni() const
{
    QFile file(iniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<QString> ProgramRun::iniValue(const QString &section, const QString &key) const
{
    // No value read from a line can hold a line break.
    const QString missing = QStringLiteral("\n");
    const QString value = IniData(readIni()).ReadString(section, key, missing);
    if (value == missing)
        return std::nullopt;
    return value;
}

QProcessEnvironment ProgramRun::environment() const
{
    const QDir dir(m_dir.path());
    QProcessEnvironment env; // nothing of the test's own: no display, no session
    env.insert(QStringLiteral("PATH"), dir.filePath(QStringLiteral("bin"))
                                           + (net == Net::Missing ? QString() : QStringLiteral(":/usr/sbin:/usr/bin:/sbin:/bin")));
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QUORVEL_NET_RECORD"), dir.filePath(QStringLiteral("net-arguments")));
    env.insert(QStringLiteral("QUORVEL_CLOCK_RECORD"), dir.filePath(QStringLiteral("clock-calls")));
    if (recordClock)
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUORVEL_CLOCK_RECORDER));
    // Never the machine's own buses: its clock service would set the real clock for root.
    const auto bus = [&dir](const QString &address, const char *none) {
        return address.isEmpty() ? QStringLiteral("unix:path=") + dir.filePath(QLatin1String(none)) : address;
    };
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus(systemBusAddress, "no-system-bus"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus(sessionBusAddress, "no-session-bus"));
    if (!qpaPlatform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), qpaPlatform);
    // The sanitizer build's settings (tools/sanitize.sh) reach the program too.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(name))
            env.insert(QLatin1String(name), qEnvironmentVariable(name));
    }
    env.insert(extraEnvironment);
    return env;
}

void ProgramRun::prepare(QProcess &process, const QStringList &arguments) const
{
    // The net the program finds first on PATH.
    const QString netLink = QDir(m_dir.path()).filePath(QStringLiteral("bin/net"));
    QFile::remove(netLink);
    if (net == Net::StandIn)
        QFile::link(QStringLiteral(QUORVEL_NET_STANDIN), netLink);
    else if (net == Net::Samba)
        QFile::link(QStandardPaths::findExecutable(QStringLiteral("net"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")}),
                    netLink);
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(m_dir.path());
    process.setStandardInputFile(QProcess::nullDevice());
    // A file, not a pipe: nobody reads a pipe while the test waits, and a full one would
    // stop the program.
    if (standardErrorToFile)
        process.setStandardErrorFile(standardErrorPath());
    const QString executable = program.isEmpty() ? QStringLiteral(QUORVEL_PROGRAM) : program;
    if (hostsLines.isEmpty() && !readOnlyConfig && trustStore.isEmpty() && resolvConfLines.isEmpty()) {
        process.setProgram(executable);
        process.setArguments(arguments);
        return;
    }
    const QString hosts = linesFile(m_dir, "hosts", hostsLines);
    const QString resolvConf = linesFile(m_dir, "resolv.conf", resolvConfLines);
    // Found on the test's PATH: the program's may lack /usr/bin.
    process.setProgram(QStandardPaths::findExecutable(QStringLiteral("unshare")));
    process.setArguments(QStringList{QStringLiteral("--mount"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
                                     QStringLiteral("-c"), QString::fromLatin1(kMountScript), QStringLiteral("sh"),
                                     hosts, readOnlyConfig ? configDir() : QString(), trustStore, resolvConf,
                                     executable}
                         + arguments);
}

QProcess &ProgramRun::start(const QStringList &arguments)
{
    // With the recorder missing, the program would reach the kernel: only where it refuses.
    if (!insideUserNamespace()) {
        ADD_FAILURE() << "run the end-to-end tests through tests/support/sandbox.sh";
        return m_process;
    }
    m_standardError.clear();
    prepare(m_process, arguments);
    m_process.start();
    return m_process;
}

RunResult ProgramRun::run(const QStringList &arguments, int timeoutMs)
{
    RunResult result;
    result.startedUnixMs = wallClockMs();
    QProcess &process = start(arguments);
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "the program did not start: " << process.errorString().toStdString();
        return result;
    }
    result.endedByItself = process.waitForFinished(timeoutMs);
    if (!result.endedByItself) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.endedUnixMs = wallClockMs();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardError = QString::fromUtf8(process.readAllStandardError());
    result.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    return result;
}

std::vector<ClockCall> ProgramRun::clockCalls() const
{
    return readClockCalls(QDir(m_dir.path()).filePath(QStringLiteral("clock-calls")));
}

int ProgramRun::netRuns() const
{
    QFile file(QDir(m_dir.path()).filePath(QStringLiteral("net-arguments.runs")));
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
}

std::optional<QStringList> ProgramRun::netArguments(int waitMs) const
{
    const QString path = QDir(m_dir.path()).filePath(QStringLiteral("net-arguments"));
    const QDeadlineTimer deadline(waitMs);
    while (!QFileInfo::exists(path)) {
        if (deadline.hasExpired())
            return std::nullopt;
        QThread::msleep(20);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringList arguments = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!arguments.isEmpty() && arguments.back().isEmpty())
        arguments.removeLast();
    return arguments;
}
