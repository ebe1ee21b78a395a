#pragma once
#include "support/WaitUntil.h"
// A private X server for one test: Xvfb on a free display number of its own, a
// window manager where keys need one (openbox), a panel with a notification area
// (trayer), and xdotool to find windows and press keys as a user would.
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>


class XSession {
public:
    // Generous: the machine may be busy with other builds and tests.
    static constexpr int kWaitMs = 30000;

    XSession();
    ~XSession(); // ends what it started, the server last

    // The screen's size in pixels for the next start (1280 x 1024 unless set).
    void setScreenSize(QSize size) { m_screenSize = size; }
    // Starts the X server; false with the reason when it cannot.
    bool start(QString *why);
    QString display() const { return m_display; }
    // DISPLAY for a program that is to show its windows here (and, in the sanitizer
    // build, the options the libraries of a display need).
    QProcessEnvironment programEnvironment() const;

    bool startWindowManager(QString *why);
    // A panel at the top of the screen with a notification area; with reserveSpace the
    // window manager keeps windows out of its strip (a smaller work area).
    bool startPanel(QString *why, bool reserveSpace = false);
    // Ends the panel at once (SIGKILL), as a crash would.
    void killPanel();

    // Ids of the visible windows whose title matches the regular expression.
    QStringList visibleWindows(const QString &titlePattern) const;
    // The first such window within timeoutMs; empty when none appeared.
    QString waitForWindow(const QString &titlePattern, int timeoutMs = kWaitMs) const;
    bool waitUntilNoWindow(const QString &titlePattern, int timeoutMs = kWaitMs) const;
    // Ids of the visible windows of a window class (WM_CLASS).
    QStringList visibleWindowsOfClass(const QString &classPattern) const;
    // A window's title as the window manager shows it (_NET_WM_NAME first).
    QString windowName(const QString &window) const;

    // Brings the window to the front with the keyboard focus, as a click on it would.
    bool activate(const QString &window) const;
    // Key presses into the focused window, in xdotool's names (e.g. "ctrl+e", "Return").
    bool key(const QString &keys) const;
    // Types text into the focused window.
    bool type(const QString &text) const;
    // A click at a point of the window (relative to its top-left corner); button 1 is the
    // left one, 3 the right one.
    bool click(const QString &window, int x, int y, int button = 1) const;
    // The window with the keyboard focus as the window manager has it.
    QString activeWindow() const;
    // Minimises the window as its title bar's button would.
    bool minimize(const QString &window) const;
    QSize windowSize(const QString &window) const;
    // The window with the frame the window manager put around it, in screen pixels;
    // null until the window manager has said how large its frame is.
    QRect frameGeometry(const QString &window) const;
    // The screen's area that windows may take (_NET_WORKAREA: without the panel).
    QRect workArea() const;

private:
    bool startServer(int number, QString *why);
    QProcessEnvironment environment() const;
    // Runs a tool to its end; its standard output.
    QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr) const;
    QProcess *spawn(const QString &program, const QStringList &arguments, const QString &logName);

    QTemporaryDir m_dir;
    QString m_display;
    QString m_serverLog;
    std::vector<std::unique_ptr<QProcess>> m_processes; // in the order started
    QProcess *m_panel = nullptr;
    QSize m_screenSize{1280, 1024};
};
