#include "support/DisplaySession.h"

#include "support/Namespace.h"
#include "support/PrivateBus.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <unistd.h>

namespace {
// The tools each kind needs beyond its servers' own: a missing one is a reason not to start.
QStringList toolsOf(DisplaySession::Kind kind)
{
    switch (kind) {
    case DisplaySession::Kind::X11:
        return {QStringLiteral("Xvfb"), QStringLiteral("xdotool")};
    case DisplaySession::Kind::Weston:
        return {QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("weston"), QStringLiteral("weston-debug")};
    case DisplaySession::Kind::Sway:
        return {QStringLiteral("sway"), QStringLiteral("swaymsg"), QStringLiteral("dbus-daemon"), QStringLiteral("dbus-send")};
    }
    return {};
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

void collectViews(const QJsonObject &node, bool floating, std::vector<SwayWindow> &out, int stacking = -1)
{
    // A view is a container that a client's surface fills: it has the client's pid.
    if (node.contains(QStringLiteral("pid"))) {
        SwayWindow w;
        w.id = node.value(QStringLiteral("id")).toInteger();
        w.title = node.value(QStringLiteral("name")).toString();
        w.appId = node.value(QStringLiteral("app_id")).toString();
        w.pid = node.value(QStringLiteral("pid")).toInt();
        w.focused = node.value(QStringLiteral("focused")).toBool();
        w.floating = floating;
        w.stacking = stacking;
        const QJsonObject r = node.value(QStringLiteral("rect")).toObject();
        w.rect = QRect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                       r.value(QStringLiteral("width")).toInt(), r.value(QStringLiteral("height")).toInt());
        out.push_back(w);
    }
    for (const QJsonValue &child : node.value(QStringLiteral("nodes")).toArray())
        collectViews(child.toObject(), floating, out);
    // Sway lists a workspace's floating windows from the bottom of its stack to the top.
    const QJsonArray floatingNodes = node.value(QStringLiteral("floating_nodes")).toArray();
    for (int i = 0; i < floatingNodes.size(); ++i)
        collectViews(floatingNodes.at(i).toObject(), true, out, i);
}
} // namespace

bool mustNotSkip() { return !qEnvironmentVariableIsEmpty("CI"); }

DisplaySession::DisplaySession(Kind kind) : m_kind(kind)
{
    const QDir dir(m_dir.path());
    dir.mkpath(QStringLiteral("home"));
    dir.mkpath(QStringLiteral("run"));
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

DisplaySession::~DisplaySession()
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
    // The bus after sway and its panel, which hold connections to it.
    m_bus.reset();
}

QString DisplaySession::runtimeDir() const { return m_dir.filePath(QStringLiteral("run")); }

QString DisplaySession::sessionBusAddress() const { return m_bus ? m_bus->address() : QString(); }

bool DisplaySession::start(QString *why)
{
    if (!insideUserNamespace()) {
        *why = QStringLiteral("run the display tests through tests/support/sandbox.sh");
        return false;
    }
    for (const QString &tool : toolsOf(m_kind)) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            *why = tool + QStringLiteral(" is not installed (tools/deps.sh --test installs it)");
            return false;
        }
    }
    switch (m_kind) {
    case Kind::X11:
        return startXvfb(why);
    case Kind::Weston:
        return startXvfb(why) && startWeston(why);
    case Kind::Sway:
        return startSway(why);
    }
    return false;
}

QProcessEnvironment DisplaySession::toolEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "SWAYSOCK", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    const QDir dir(m_dir.path());
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    // No tool may find a bus of the machine's, nor start one for the display.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               m_bus ? m_bus->address() : QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-session-bus")));
    if (!m_display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), m_display);
    if (!m_waylandDisplay.isEmpty())
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
    return env;
}

QProcessEnvironment DisplaySession::programEnvironment() const
{
    QProcessEnvironment env;
    if (m_kind == Kind::X11) {
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    } else {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    }
    if (m_bus)
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
    // In the sanitizer build, two libraries that only a display brings in: libxkbcommon
    // hands strndup names that end at the limit rather than with a zero, which the strict
    // string checks take for an overflow; libdbus keeps a buffer (see display-lsan.supp).
    if (qEnvironmentVariableIsSet("ASAN_OPTIONS")) {
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":strict_string_checks=0"));
        QString leaks = qEnvironmentVariable("LSAN_OPTIONS");
        if (!leaks.isEmpty())
            leaks += QLatin1Char(':');
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   leaks + QStringLiteral("suppressions=" QUORVEL_SOURCE_DIR "/tests/support/display-lsan.supp"));
    }
    return env;
}

QString DisplaySession::run(const QString &program, const QStringList &arguments, int *exitCode) const
{
    QProcess process;
    process.setProcessEnvironment(toolEnvironment());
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

QProcess *DisplaySession::spawn(const QString &program, const QStringList &arguments, const QString &logName,
                                const QProcessEnvironment &extraEnvironment)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = toolEnvironment();
    env.insert(extraEnvironment);
    process->setProcessEnvironment(env);
    process->setStandardInputFile(QProcess::nullDevice());
    // A file, not a pipe: nobody reads a pipe while the test waits, and a full one
    // would stop the program.
    const QString log = m_dir.filePath(logName);
    process->setStandardOutputFile(log, QIODevice::Append);
    process->setStandardErrorFile(log, QIODevice::Append);
    process->start(program, arguments);
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

QString DisplaySession::logTail(const QString &logName) const
{
    return QString::fromLocal8Bit(log(logName).right(2000)).trimmed();
}

QByteArray DisplaySession::log(const QString &logName) const
{
    QFile file(m_dir.filePath(logName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool DisplaySession::startXvfb(QString *why)
{
    // Other tests on this machine start servers too, often on the low numbers: this
    // one takes a random number above them, and another when that one is taken.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const int number = QRandomGenerator::global()->bounded(100, 900);
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        if (startXvfbOn(number, why))
            return true;
    }
    return false;
}

bool DisplaySession::startXvfbOn(int number, QString *why)
{
    // The server writes its number to descriptor 3 once it takes connections. Without
    // -noreset it would start anew whenever its last client leaves, refusing for a moment
    // the next one (each xdotool call is a client of its own).
    const QString numberFile = m_dir.filePath(QStringLiteral("display-%1").arg(number));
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
        if (answers && status == 0 && server->state() == QProcess::Running)
            return true;
        m_display.clear();
    }
    *why = QStringLiteral("Xvfb did not start: %1").arg(logTail(log));
    server->kill();
    server->waitForFinished(5000);
    return false;
}

bool DisplaySession::startWeston(QString *why)
{
    m_waylandDisplay = QStringLiteral("wayland-quorvel");
    // Its window leaves a strip of the Xvfb free: the pointer enters weston anew from there.
    QProcess *weston = spawn(QStringLiteral("weston"),
                             {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--use-pixman"),
                              QStringLiteral("--socket=") + m_waylandDisplay, QStringLiteral("--debug"),
                              QStringLiteral("--idle-time=0"), QStringLiteral("--no-config"),
                              QStringLiteral("--width=%1").arg(m_screenSize.width() - 24),
                              QStringLiteral("--height=%1").arg(m_screenSize.height() - 28)},
                             QStringLiteral("weston.log"));
    // Up once its scene graph can be read and shows its output.
    const bool up = waitUntil(
        [&] {
            return weston->state() == QProcess::NotRunning
                || run(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")}).contains(QStringLiteral("Output 0"));
        },
        kWaitMs);
    if (!up || weston->state() == QProcess::NotRunning) {
        *why = QStringLiteral("weston did not start: ") + logTail(QStringLiteral("weston.log"));
        return false;
    }
    return true;
}

bool DisplaySession::startSway(QString *why)
{
    m_bus = std::make_unique<PrivateSessionBus>();
    if (!m_bus->start(PrivateSessionBus::Services::None)) {
        *why = QStringLiteral("no session bus for sway: ") + m_bus->errorString();
        return false;
    }
    // No X server behind it, one output of the screen's size, nothing else of a user's.
    const QString config = m_dir.filePath(QStringLiteral("sway.config"));
    if (!writeFile(config, QStringLiteral("xwayland disable\noutput * resolution %1x%2\n")
                               .arg(m_screenSize.width())
                               .arg(m_screenSize.height())
                               .toUtf8())) {
        *why = QStringLiteral("cannot write sway's configuration");
        return false;
    }
    QStringList command{QStringLiteral("sway"), QStringLiteral("--config"), config};
    // Sway refuses to run as root, and the sandbox's user is root of its namespace: a
    // namespace inside it with an ordinary user (the same real user outside).
    if (::geteuid() == 0)
        command = QStringList{QStringLiteral("--user"), QStringLiteral("--map-user=1000"),
                              QStringLiteral("--map-group=1000"), QStringLiteral("--")}
                  + command;
    const QString program = ::geteuid() == 0 ? QStringLiteral("unshare") : command.takeFirst();
    QProcessEnvironment backEnd;
    backEnd.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    backEnd.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    backEnd.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    QProcess *sway = spawn(program, command, QStringLiteral("sway.log"), backEnd);

    // Up once its IPC socket answers with an active output.
    const bool up = waitUntil(
        [&] {
            if (sway->state() == QProcess::NotRunning)
                return true;
            if (swaySocket().isEmpty())
                return false;
            int status = -1;
            const QString outputs = run(QStringLiteral("swaymsg"),
                                        {QStringLiteral("-s"), swaySocket(), QStringLiteral("-r"), QStringLiteral("-t"),
                                         QStringLiteral("get_outputs")},
                                        &status);
            return status == 0 && outputs.contains(QStringLiteral("\"active\": true"));
        },
        kWaitMs);
    for (const QString &name : QDir(runtimeDir()).entryList({QStringLiteral("wayland-*")}, QDir::System)) {
        if (!name.endsWith(QLatin1String(".lock")))
            m_waylandDisplay = name;
    }
    if (!up || sway->state() == QProcess::NotRunning || m_waylandDisplay.isEmpty()) {
        *why = QStringLiteral("sway did not start: ") + logTail(QStringLiteral("sway.log"));
        return false;
    }
    return true;
}

QString DisplaySession::swaySocket() const
{
    const QStringList sockets = QDir(runtimeDir()).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
    return sockets.size() == 1 ? QDir(runtimeDir()).filePath(sockets.first()) : QString();
}

bool DisplaySession::startWindowManager(QString *why)
{
    if (m_kind != Kind::X11) {
        *why = QStringLiteral("only an X display takes a window manager of its own");
        return false;
    }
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
        *why = QStringLiteral("openbox did not start on %1: %2").arg(m_display, logTail(QStringLiteral("openbox.log")));
        return false;
    }
    return true;
}

bool DisplaySession::startPanel(QString *why, bool reserveSpace)
{
    switch (m_kind) {
    case Kind::X11:
        return startTrayer(why, reserveSpace);
    case Kind::Sway:
        return startWaybar(why);
    case Kind::Weston:
        break;
    }
    *why = QStringLiteral("no panel for weston");
    return false;
}

bool DisplaySession::startTrayer(QString *why, bool reserveSpace)
{
    QStringList arguments{QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                          QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                          QStringLiteral("24"), QStringLiteral("--transparent"), QStringLiteral("false")};
    if (reserveSpace)
        arguments << QStringLiteral("--SetDockType") << QStringLiteral("true") << QStringLiteral("--SetPartialStrut")
                  << QStringLiteral("true");
    m_panel = spawn(QStringLiteral("trayer"), arguments, QStringLiteral("trayer.log"));
    const bool ready = waitUntil(
        [&] {
            return m_panel->state() == QProcess::NotRunning
                || !run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                    QStringLiteral("--class"), QStringLiteral("^trayer$")})
                        .isEmpty();
        },
        kWaitMs);
    if (!ready || m_panel->state() == QProcess::NotRunning) {
        *why = QStringLiteral("trayer did not start: ") + logTail(QStringLiteral("trayer.log"));
        return false;
    }
    return true;
}

QProcess *DisplaySession::spawnWaybar(QString *why)
{
    if (QStandardPaths::findExecutable(QStringLiteral("waybar")).isEmpty()) {
        *why = QStringLiteral("waybar is not installed (tools/deps.sh --test installs it)");
        return nullptr;
    }
    const QString config = m_dir.filePath(QStringLiteral("waybar.json"));
    const QString style = m_dir.filePath(QStringLiteral("waybar.css"));
    if (!writeFile(config, R"({"layer": "top", "position": "top", "height": 26, "modules-right": ["tray"]})")
        || !writeFile(style, "* { font-size: 12px; }\n")) {
        *why = QStringLiteral("cannot write waybar's configuration");
        return nullptr;
    }
    return spawn(QStringLiteral("waybar"), {QStringLiteral("--config"), config, QStringLiteral("--style"), style},
                 QStringLiteral("waybar.log"));
}

bool DisplaySession::trayHostRegistered() const
{
    return run(QStringLiteral("dbus-send"),
               {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                QStringLiteral("--dest=org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                QStringLiteral("org.freedesktop.DBus.Properties.Get"), QStringLiteral("string:org.kde.StatusNotifierWatcher"),
                QStringLiteral("string:IsStatusNotifierHostRegistered")})
        .contains(QStringLiteral("boolean true"));
}

bool DisplaySession::startWaybar(QString *why)
{
    m_panel = spawnWaybar(why);
    if (!m_panel)
        return false;
    // Its tray is up once its host is registered with the watcher it runs itself.
    const bool ready = waitUntil([&] { return m_panel->state() == QProcess::NotRunning || trayHostRegistered(); }, kWaitMs);
    if (!ready || m_panel->state() == QProcess::NotRunning) {
        *why = QStringLiteral("waybar's tray did not start: ") + logTail(QStringLiteral("waybar.log"));
        return false;
    }
    return true;
}

void DisplaySession::killPanel()
{
    if (!m_panel)
        return;
    m_panel->kill();
    m_panel->waitForFinished(5000);
}

bool DisplaySession::screenshot(const QString &path) const
{
    int status = -1;
    if (m_kind == Kind::Sway)
        run(QStringLiteral("grim"), {path}, &status);
    else
        run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}, &status);
    return status == 0;
}

bool DisplaySession::swayCommand(const QString &command, QString *why) const
{
    int status = -1;
    const QString reply = run(QStringLiteral("swaymsg"), {QStringLiteral("-s"), swaySocket(), command}, &status);
    if (why)
        *why = reply.trimmed();
    return status == 0;
}

QJsonDocument DisplaySession::swayQuery(const QString &type) const
{
    int status = -1;
    const QString answer = run(QStringLiteral("swaymsg"),
                               {QStringLiteral("-s"), swaySocket(), QStringLiteral("-r"), QStringLiteral("-t"), type}, &status);
    return status == 0 ? QJsonDocument::fromJson(answer.toUtf8()) : QJsonDocument();
}

QJsonObject DisplaySession::swayTree() const { return swayQuery(QStringLiteral("get_tree")).object(); }

std::vector<SwayWindow> DisplaySession::swayWindows() const
{
    std::vector<SwayWindow> windows;
    collectViews(swayTree(), false, windows);
    return windows;
}

std::optional<SwayWindow> DisplaySession::topSwayWindow() const
{
    std::optional<SwayWindow> top;
    for (const SwayWindow &w : swayWindows()) {
        if (w.floating && (!top || w.stacking > top->stacking))
            top = w;
    }
    return top;
}

std::optional<SwayWindow> DisplaySession::focusedSwayWindow() const
{
    for (const SwayWindow &w : swayWindows()) {
        if (w.focused)
            return w;
    }
    return std::nullopt;
}
