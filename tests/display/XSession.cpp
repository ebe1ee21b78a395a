#include "XSession.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

namespace {
QString tail(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll().right(2000)).trimmed();
}
} // namespace

XSession::XSession()
{
    const QDir dir(m_dir.path());
    dir.mkpath(QStringLiteral("home"));
    dir.mkpath(QStringLiteral("run"));
    QFile::setPermissions(dir.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

XSession::~XSession()
{
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
        QProcess &process = **it;
        if (process.state() == QProcess::NotRunning)
            continue;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
}

QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    const QDir dir(m_dir.path());
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    if (!m_display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), m_display);
    return env;
}

QProcessEnvironment XSession::programEnvironment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("DISPLAY"), m_display);
    // In the sanitizer build, two libraries that only a display brings in: libxkbcommon-x11
    // hands strndup names that end at the limit rather than with a zero, which the strict
    // string checks take for an overflow; libdbus keeps a buffer (see lsan.supp).
    if (qEnvironmentVariableIsSet("ASAN_OPTIONS")) {
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":strict_string_checks=0"));
        QString leaks = qEnvironmentVariable("LSAN_OPTIONS");
        if (!leaks.isEmpty())
            leaks += QLatin1Char(':');
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   leaks + QStringLiteral("suppressions=" QUORVEL_SOURCE_DIR "/tests/display/lsan.supp"));
    }
    return env;
}

QProcess *XSession::spawn(const QString &program, const QStringList &arguments, const QString &logName)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->setStandardInputFile(QProcess::nullDevice());
    const QString log = QDir(m_dir.path()).filePath(logName);
    process->setStandardOutputFile(log);
    process->setStandardErrorFile(log, QIODevice::Append);
    process->start(program, arguments);
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

bool XSession::start(QString *why)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        *why = QStringLiteral("Xvfb is not installed (tools/deps.sh --test installs it)");
        return false;
    }
    // Other tests on this machine start servers too, often on the low numbers: this
    // one takes a random number above them, and another when that one is taken.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const int number = QRandomGenerator::global()->bounded(100, 900);
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        if (startServer(number, why))
            return true;
    }
    return false;
}

bool XSession::startServer(int number, QString *why)
{
    // The server writes its number to descriptor 3 once it takes connections. Without
    // -noreset it would start anew whenever its last client leaves, refusing for a moment
    // the next one (each xdotool call is a client of its own).
    const QDir dir(m_dir.path());
    const QString numberFile = dir.filePath(QStringLiteral("display-%1").arg(number));
    const QString log = QStringLiteral("xvfb-%1.log").arg(number);
    QProcess *server = spawn(QStringLiteral("sh"),
                             {QStringLiteral("-c"),
                              QStringLiteral("exec Xvfb \":$1\" -displayfd 3 -noreset -nolisten tcp -screen 0 \"$3\" 3>\"$2\""),
                              QStringLiteral("sh"), QString::number(number), numberFile,
                              QStringLiteral("%1x%2x24").arg(m_screenSize.width()).arg(m_screenSize.height())},
                             log);
    QString ready;
    waitUntil(
        [&] {
            QFile file(numberFile);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray text = file.readAll();
                if (text.endsWith('\n'))
                    ready = QString::fromLatin1(text.trimmed());
            }
            return !ready.isEmpty() || server->state() == QProcess::NotRunning;
        },
        kWaitMs);
    if (!ready.isEmpty()) {
        m_display = QLatin1Char(':') + ready;
        int status = -1;
        const bool answers = waitUntil(
            [&] {
                run(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")}, &status);
                return status == 0 || server->state() == QProcess::NotRunning;
            },
            kWaitMs);
        if (answers && status == 0 && server->state() == QProcess::Running) {
            m_serverLog = dir.filePath(log);
            return true;
        }
        m_display.clear();
    }
    *why = QStringLiteral("Xvfb did not start: %1").arg(tail(dir.filePath(log)));
    server->kill();
    server->waitForFinished(5000);
    return false;
}

bool XSession::startWindowManager(QString *why)
{
    QProcess *wm = spawn(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}, QStringLiteral("openbox.log"));
    // Openbox makes its own windows (class OPENBOX_...) once it manages the screen.
    const bool ready = waitUntil(
        [&] {
            return wm->state() == QProcess::NotRunning
                || !run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"),
                                                    QStringLiteral("openbox")})
                        .isEmpty();
        },
        kWaitMs);
    if (!ready || wm->state() == QProcess::NotRunning) {
        *why = QStringLiteral("openbox did not start on %1: %2\nXvfb: %3")
                   .arg(m_display, tail(QDir(m_dir.path()).filePath(QStringLiteral("openbox.log"))),
                        tail(m_serverLog));
        return false;
    }
    return true;
}

bool XSession::startPanel(QString *why, bool reserveSpace)
{
    QStringList arguments{QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                          QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                          QStringLiteral("24"), QStringLiteral("--transparent"), QStringLiteral("false")};
    if (reserveSpace)
        arguments << QStringLiteral("--SetDockType") << QStringLiteral("true") << QStringLiteral("--SetPartialStrut")
                  << QStringLiteral("true");
    m_panel = spawn(QStringLiteral("trayer"), arguments, QStringLiteral("trayer.log"));
    const bool ready = waitUntil(
        [&] { return m_panel->state() == QProcess::NotRunning || !visibleWindowsOfClass(QStringLiteral("^trayer$")).isEmpty(); },
        kWaitMs);
    if (!ready || m_panel->state() == QProcess::NotRunning) {
        *why = QStringLiteral("trayer did not start: %1")
                   .arg(tail(QDir(m_dir.path()).filePath(QStringLiteral("trayer.log"))));
        return false;
    }
    return true;
}

void XSession::killPanel()
{
    if (!m_panel)
        return;
    m_panel->kill();
    m_panel->waitForFinished(5000);
}

QString XSession::run(const QString &program, const QStringList &arguments, int *exitCode) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(kWaitMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QStringList XSession::visibleWindows(const QString &titlePattern) const
{
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList XSession::visibleWindowsOfClass(const QString &classPattern) const
{
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"), classPattern})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString XSession::windowName(const QString &window) const
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window}).trimmed();
}

QString XSession::waitForWindow(const QString &titlePattern, int timeoutMs) const
{
    QString found;
    waitUntil(
        [&] {
            const QStringList windows = visibleWindows(titlePattern);
            if (!windows.isEmpty())
                found = windows.first();
            return !found.isEmpty();
        },
        timeoutMs);
    return found;
}

bool XSession::waitUntilNoWindow(const QString &titlePattern, int timeoutMs) const
{
    return waitUntil([&] { return visibleWindows(titlePattern).isEmpty(); }, timeoutMs);
}

bool XSession::activate(const QString &window) const
{
    // The window manager may need a moment (and a second request) on a busy machine.
    return waitUntil(
        [&] {
            if (run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed() == window)
                return true;
            run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), window});
            return run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed() == window;
        },
        kWaitMs);
}

bool XSession::key(const QString &keys) const
{
    int status = -1;
    run(QStringLiteral("xdotool"),
        QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")}
            + keys.split(QLatin1Char(' '), Qt::SkipEmptyParts),
        &status);
    return status == 0;
}

bool XSession::type(const QString &text) const
{
    int status = -1;
    run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("80"), text},
        &status);
    return status == 0;
}

bool XSession::click(const QString &window, int x, int y, int button) const
{
    int status = -1;
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x), QString::number(y),
         QStringLiteral("click"), QString::number(button)},
        &status);
    return status == 0;
}

QString XSession::activeWindow() const
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed();
}

bool XSession::minimize(const QString &window) const
{
    int status = -1;
    run(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), window}, &status);
    return status == 0;
}

QSize XSession::windowSize(const QString &window) const
{
    QSize size;
    const QString text = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("WIDTH=")))
            size.setWidth(line.mid(6).toInt());
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            size.setHeight(line.mid(7).toInt());
    }
    return size;
}

namespace {
// The numbers after the '=' of an xprop line such as "_NET_WORKAREA(CARDINAL) = 0, 24, 1280, 776".
QList<int> cardinals(const QString &xpropLine)
{
    QList<int> values;
    const qsizetype equals = xpropLine.indexOf(QLatin1Char('='));
    if (equals < 0)
        return values;
    for (const QString &part : xpropLine.mid(equals + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = part.trimmed().toInt(&ok);
        if (!ok)
            return {};
        values << value;
    }
    return values;
}
} // namespace

QRect XSession::frameGeometry(const QString &window) const
{
    const QList<int> frame = cardinals(
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")}));
    if (frame.size() != 4)
        return {};
    QRect client;
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    for (const QString &line : info.split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char(':'), 1).trimmed();
        if (line.contains(QLatin1String("Absolute upper-left X:")))
            client.moveLeft(value.toInt());
        else if (line.contains(QLatin1String("Absolute upper-left Y:")))
            client.moveTop(value.toInt());
        else if (line.trimmed().startsWith(QLatin1String("Width:")))
            client.setWidth(value.toInt());
        else if (line.trimmed().startsWith(QLatin1String("Height:")))
            client.setHeight(value.toInt());
    }
    if (client.isEmpty())
        return {};
    // _NET_FRAME_EXTENTS: left, right, top, bottom.
    return client.adjusted(-frame[0], -frame[2], frame[1], frame[3]);
}

QRect XSession::workArea() const
{
    const QList<int> area =
        cardinals(run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")}));
    if (area.size() < 4)
        return {};
    return QRect(area[0], area[1], area[2], area[3]);
}
