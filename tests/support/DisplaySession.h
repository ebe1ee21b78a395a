#pragma once
// A private desktop for one test, inside the test's sandbox, with its own home and
// runtime folder:
//  - X11: an Xvfb on a display number of its own; where the test needs them, a window
//    manager (openbox) and a panel with a notification area (trayer).
//  - Weston: weston nested in such an Xvfb (its X11 back end), so that xdotool on the
//    Xvfb moves weston's own pointer and presses its keys.
//  - Sway: sway without any screen or input device (wlroots' headless back end), with
//    a session bus of its own; swaymsg reads its window tree, and waybar can be its
//    panel with a StatusNotifierItem tray.
// Everything it starts ends with it, in the reverse order, the display server last.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

class PrivateSessionBus;

// A window as sway shows it (a view in its tree).
struct SwayWindow {
    long long id = 0;
    QString title;
    QString appId;
    int pid = 0;
    bool focused = false;
    bool floating = false;
    int stacking = -1;  // floating: its place from the bottom of its workspace's stack
    QRect rect; // on the output
};

class DisplaySession {
public:
    enum class Kind { X11, Weston, Sway };
    // Generous: the machine may be busy with other builds and tests.
    static constexpr int kWaitMs = 30000;

    explicit DisplaySession(Kind kind);
    ~DisplaySession();
    DisplaySession(const DisplaySession &) = delete;
    DisplaySession &operator=(const DisplaySession &) = delete;

    // The screen's size in pixels for the next start (1280 x 1024 unless set); for
    // weston the size of its window on the Xvfb.
    void setScreenSize(QSize size) { m_screenSize = size; }
    // Starts the display servers; false with the reason when this machine cannot run
    // them (a tool missing, a server that did not come up).
    bool start(QString *why);

    Kind kind() const { return m_kind; }
    // The X display (":N") of X11 and Weston.
    QString display() const { return m_display; }
    // The Wayland socket's name in runtimeDir() (Weston, Sway).
    QString waylandDisplay() const { return m_waylandDisplay; }
    QString runtimeDir() const;
    // Sway's own session bus; empty for the others.
    QString sessionBusAddress() const;

    // What a program needs to show its windows here: the display, Qt's platform, the
    // runtime folder of a Wayland compositor, sway's session bus, and in the sanitizer
    // build the options the libraries of a display need. Nothing else of the test's.
    QProcessEnvironment programEnvironment() const;
    // The environment of the session's own tools (xdotool, swaymsg, the panels).
    QProcessEnvironment toolEnvironment() const;

    // Runs a tool to its end (kWaitMs at most) in the tool environment; its standard
    // output, and its exit code (-1 when it crashed or was killed).
    QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr) const;
    // Starts a program that lives with the session, its output in logName, with
    // extraEnvironment over the tool environment.
    QProcess *spawn(const QString &program, const QStringList &arguments, const QString &logName,
                    const QProcessEnvironment &extraEnvironment = {});
    // The end of a log of the session, for a failure's reason.
    QString logTail(const QString &logName) const;
    // The whole log of the session by that name.
    QByteArray log(const QString &logName) const;

    // X11: openbox manages the screen.
    bool startWindowManager(QString *why);
    // A panel with a notification area: X11, trayer at the top of the screen (with
    // reserveSpace the window manager keeps windows out of its strip); Sway, waybar with
    // only a tray, up once its tray host is registered with the watcher.
    bool startPanel(QString *why, bool reserveSpace = false);
    // Ends the panel at once (SIGKILL), as a crash would.
    void killPanel();
    // Sway: one more waybar, not waited for; it ends with the session at the latest.
    QProcess *spawnWaybar(QString *why);
    // Sway: the watcher on the session bus says that a host is registered with it.
    bool trayHostRegistered() const;

    // A picture of the whole display, for a failing test's report.
    bool screenshot(const QString &path) const;

    // Sway: runs a command as swaymsg would; false with sway's answer when it failed.
    bool swayCommand(const QString &command, QString *why = nullptr) const;
    // Sway: the whole tree (swaymsg -t get_tree); empty when sway did not answer.
    QJsonObject swayTree() const;
    // Sway: every window in its tree, tiled and floating.
    std::vector<SwayWindow> swayWindows() const;
    // Sway: the window with the keyboard focus, if a window has it.
    std::optional<SwayWindow> focusedSwayWindow() const;
    // Sway: the floating window on top of the others, if one floats.
    std::optional<SwayWindow> topSwayWindow() const;
    // Sway: the answer to one of its questions (swaymsg -t TYPE), e.g. get_seats; empty
    // when sway did not answer.
    QJsonDocument swayQuery(const QString &type) const;
    // Sway: the socket of its IPC, for a tool that talks to it (swaymsg -s).
    QString swaySocket() const;

private:
    bool startXvfb(QString *why);
    bool startXvfbOn(int number, QString *why);
    bool startWeston(QString *why);
    bool startSway(QString *why);
    bool startWaybar(QString *why);
    bool startTrayer(QString *why, bool reserveSpace);

    Kind m_kind;
    QTemporaryDir m_dir;
    QSize m_screenSize{1280, 1024};
    QString m_display;
    QString m_waylandDisplay;
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::vector<std::unique_ptr<QProcess>> m_processes; // in the order started
    QProcess *m_panel = nullptr;
};

// True where the display tests must not be skipped: the continuous integration has
// every package they need.
bool mustNotSkip();
