#include "Session.h"

#include "support/Namespace.h"
#include "support/WaitUntil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {
// Generous: the machine running the tests may be busy.
constexpr int kStartMs = 30000;

QString logTail(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray all = file.readAll();
    return QString::fromLocal8Bit(all.right(1500));
}
} // namespace

bool mustNotSkip() { return !qEnvironmentVariableIsEmpty("CI"); }

DisplaySession::DisplaySession(Kind kind) : m_kind(kind)
{
    QDir(m_dir.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

DisplaySession::~DisplaySession()
{
    for (QProcess *process : {&m_weston, &m_xvfb}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
}

QString DisplaySession::runtimeDir() const { return m_dir.filePath(QStringLiteral("run")); }

bool DisplaySession::start(QString *why)
{
    if (!insideUserNamespace()) {
        *why = QStringLiteral("run the display tests through tests/support/sandbox.sh");
        return false;
    }
    QStringList tools{QStringLiteral("Xvfb"), QStringLiteral("xdotool")};
    if (m_kind == Kind::Wayland)
        tools << QStringLiteral("weston") << QStringLiteral("weston-debug");
    for (const QString &tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            *why = tool + QStringLiteral(" is not installed (tools/deps.sh --test installs it)");
            return false;
        }
    }
    return startXvfb(why) && (m_kind == Kind::X11 || startWeston(why));
}

bool DisplaySession::startXvfb(QString *why)
{
    // Xvfb picks a free display number itself and writes it to this pipe.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *why = QStringLiteral("no pipe");
        return false;
    }
    const QString log = m_dir.filePath(QStringLiteral("xvfb.log"));
    m_xvfb.setStandardOutputFile(log);
    m_xvfb.setStandardErrorFile(log);
    m_xvfb.setChildProcessModifier([fd = fds[1]] { fcntl(fd, F_SETFD, 0); });
    m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp")});
    ::close(fds[1]);
    QByteArray number;
    if (m_xvfb.waitForStarted(kStartMs)) {
        const QDeadlineTimer deadline(kStartMs);
        char c = 0;
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        while (!deadline.hasExpired() && !number.endsWith('\n')) {
            const ssize_t got = ::read(fds[0], &c, 1);
            if (got == 1)
                number += c;
            else if (got == 0 || m_xvfb.state() == QProcess::NotRunning)
                break;
            else
                QThread::msleep(20);
        }
    }
    ::close(fds[0]);
    number = number.trimmed();
    if (number.isEmpty()) {
        *why = QStringLiteral("Xvfb did not start: ") + logTail(log);
        return false;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number);
    return true;
}

bool DisplaySession::startWeston(QString *why)
{
    const QString log = m_dir.filePath(QStringLiteral("weston.log"));
    m_weston.setProcessEnvironment(toolEnvironment());
    m_weston.setStandardOutputFile(log);
    m_weston.setStandardErrorFile(log);
    m_weston.start(QStringLiteral("weston"),
                   {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--use-pixman"),
                    QStringLiteral("--socket=") + waylandSocketName(), QStringLiteral("--debug"),
                    QStringLiteral("--idle-time=0"), QStringLiteral("--no-config"), QStringLiteral("--width=1000"),
                    QStringLiteral("--height=740")});
    // Up once its scene graph can be read and shows its output.
    const bool up = waitUntil(
        [&] {
            if (m_weston.state() == QProcess::NotRunning)
                return true;
            QProcess debug;
            debug.setProcessEnvironment(toolEnvironment());
            debug.start(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")});
            return debug.waitForFinished(5000) && debug.readAllStandardOutput().contains("Output 0");
        },
        kStartMs);
    if (!up || m_weston.state() == QProcess::NotRunning) {
        *why = QStringLiteral("weston did not start: ") + logTail(log);
        return false;
    }
    return true;
}

QProcessEnvironment DisplaySession::toolEnvironment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    if (m_kind == Kind::Wayland)
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandSocketName());
    return env;
}

bool DisplaySession::xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(toolEnvironment());
    tool.start(QStringLiteral("xdotool"), arguments);
    const bool ok = tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    EXPECT_TRUE(ok) << "xdotool " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                    << tool.readAllStandardError().toStdString();
    return ok;
}

void DisplaySession::moveTo(QPoint at)
{
    QStringList arguments;
    // weston's X11 back end follows the X pointer by its relative moves and takes its
    // place only when it enters weston's window: entering anew puts both at the target.
    if (m_kind == Kind::Wayland)
        arguments << QStringLiteral("mousemove") << QStringLiteral("1015") << QStringLiteral("760");
    arguments << QStringLiteral("mousemove") << QString::number(at.x()) << QString::number(at.y());
    xdotool(arguments);
}

void DisplaySession::click(QPoint at, int button)
{
    moveTo(at);
    // The compositor sees the pointer arrive before the button goes down.
    QThread::msleep(100);
    xdotool({QStringLiteral("click"), QString::number(button)});
}

void DisplaySession::key(const QString &keys) { xdotool({QStringLiteral("key"), keys}); }

void DisplaySession::screenshot(const QString &path)
{
    QProcess import;
    import.setProcessEnvironment(toolEnvironment());
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    import.waitForFinished(20000);
}

std::vector<ShownWindow> DisplaySession::windows()
{
    std::vector<ShownWindow> result;
    QProcess debug;
    debug.setProcessEnvironment(toolEnvironment());
    debug.start(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")});
    if (!debug.waitForFinished(10000))
        return result;
    static const QRegularExpression view(QStringLiteral("top-level window '(.*)' of "));
    static const QRegularExpression position(QStringLiteral("position: \\((-?\\d+), (-?\\d+)\\) -> \\((-?\\d+), (-?\\d+)\\)"));
    QString title;
    for (const QString &line : QString::fromUtf8(debug.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch m = view.match(line); m.hasMatch()) {
            title = m.captured(1);
            continue;
        }
        if (const QRegularExpressionMatch m = position.match(line); m.hasMatch() && !title.isNull()) {
            const QPoint topLeft(m.captured(1).toInt(), m.captured(2).toInt());
            const QPoint end(m.captured(3).toInt(), m.captured(4).toInt());
            result.push_back({title, QRect(topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y()))});
        }
        title = QString();
    }
    return result;
}

std::optional<ShownWindow> DisplaySession::window(const QString &title)
{
    for (const ShownWindow &w : windows()) {
        if (w.title == title)
            return w;
    }
    return std::nullopt;
}

std::optional<ShownWindow> DisplaySession::waitForWindow(const QString &title, int timeoutMs)
{
    std::optional<ShownWindow> found;
    waitUntil([&] { return (found = window(title)).has_value(); }, timeoutMs);
    return found;
}

namespace TitleBar {
// Qt's title bar: 18-pixel buttons, 5 apart, 8 from the right edge, centred in its height.
QPoint closeButton(const QRect &frame) { return {frame.right() - 8 - 9, frame.top() + 15}; }
QPoint maximizeButton(const QRect &frame) { return {frame.right() - 8 - 18 - 5 - 9, frame.top() + 15}; }
QPoint minimizeButton(const QRect &frame) { return {frame.right() - 8 - 2 * (18 + 5) - 9, frame.top() + 15}; }
QPoint titleArea(const QRect &frame) { return {frame.left() + frame.width() / 3, frame.top() + 15}; }
QPoint content(const QRect &frame, QPoint at) { return frame.topLeft() + QPoint(kSide, kTop) + at; }
} // namespace TitleBar

ProgramOnDisplay::ProgramOnDisplay(DisplaySession &session) : m_session(session)
{
    const QDir dir(m_dir.path());
    dir.mkpath(QStringLiteral("config"));
    dir.mkpath(QStringLiteral("home"));
}

ProgramOnDisplay::~ProgramOnDisplay() { stop(); }

void ProgramOnDisplay::writeIni(const QByteArray &text)
{
    QFile file(m_dir.filePath(QStringLiteral("config/quorvel.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

void ProgramOnDisplay::start(const QStringList &arguments, const QStringList &extraEnvironment)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_session.runtimeDir());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    if (m_session.kind() == DisplaySession::Kind::Wayland) {
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_session.waylandSocketName());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    } else {
        env.insert(QStringLiteral("DISPLAY"), m_session.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    for (const QString &pair : extraEnvironment) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        env.insert(pair.left(eq), pair.mid(eq + 1));
    }
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(m_dir.path());
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // A file, not a pipe: nobody reads a pipe while the test waits, and a full one
    // would stop the program.
    m_process.setStandardErrorFile(stderrPath());
    m_process.start(QStringLiteral(QUORVEL_PROGRAM), arguments);
    ASSERT_TRUE(m_process.waitForStarted(10000)) << m_process.errorString().toStdString();
}

bool ProgramOnDisplay::running()
{
    m_process.waitForFinished(0);
    return m_process.state() == QProcess::Running;
}

QString ProgramOnDisplay::stderrPath() const { return m_dir.filePath(QStringLiteral("stderr")); }

QString ProgramOnDisplay::standardError()
{
    QFile file(stderrPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void ProgramOnDisplay::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}
