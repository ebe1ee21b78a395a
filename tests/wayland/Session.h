#pragma once
#include "support/WaitUntil.h"
// A private desktop for the end-to-end window tests: an Xvfb display and, for the
// Wayland tests, weston nested in it (its X11 back end, so that xdotool on the Xvfb
// moves weston's own pointer and presses its keys). The program runs on it with its
// own settings folder; everything lives in the test's sandbox.
#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <vector>


// A top-level window as weston shows it: its title and the rectangle of its surface,
// Qt's title bar included.
struct ShownWindow {
    QString title;
    QRect frame;
};

class DisplaySession {
public:
    enum class Kind { X11, Wayland };
    explicit DisplaySession(Kind kind);
    ~DisplaySession();

    // Starts the displays; false with the reason when this machine cannot run them.
    bool start(QString *why);
    Kind kind() const { return m_kind; }
    QString display() const { return m_display; }
    QString runtimeDir() const;
    QString waylandSocketName() const { return QStringLiteral("wayland-quorvel"); }

    // xdotool on the Xvfb, e.g. {"mousemove", "10", "20", "click", "1"}.
    bool xdotool(const QStringList &arguments);
    void click(QPoint at, int button = 1);
    void key(const QString &keys);
    void moveTo(QPoint at);
    // A picture of the whole display, for a failing test's report.
    void screenshot(const QString &path);

    // Wayland: the windows weston shows now, from its scene graph.
    std::vector<ShownWindow> windows();
    std::optional<ShownWindow> window(const QString &title);
    std::optional<ShownWindow> waitForWindow(const QString &title, int timeoutMs);

private:
    bool startXvfb(QString *why);
    bool startWeston(QString *why);
    QProcessEnvironment toolEnvironment() const;

    Kind m_kind;
    QTemporaryDir m_dir;
    QString m_display;
    QProcess m_xvfb;
    QProcess m_weston;
};

// Where Qt's title bar (the Wayland client-side decoration) puts its parts.
namespace TitleBar {
inline constexpr int kTop = 30;  // title bar height
inline constexpr int kSide = 3;  // left, right and bottom border
QPoint maximizeButton(const QRect &frame);
QPoint closeButton(const QRect &frame);
QPoint minimizeButton(const QRect &frame);
QPoint titleArea(const QRect &frame);
// A point of the window's own content, given in its designed coordinates.
QPoint content(const QRect &frame, QPoint at);
} // namespace TitleBar

// The built program on a session, with its own home and settings folder.
class ProgramOnDisplay {
public:
    explicit ProgramOnDisplay(DisplaySession &session);
    ~ProgramOnDisplay();

    void writeIni(const QByteArray &text);
    // extraEnvironment: NAME=value pairs on top of the session's.
    void start(const QStringList &arguments, const QStringList &extraEnvironment = {});
    bool running();
    // Everything the program wrote on standard error so far.
    QString standardError();
    void stop();

private:
    QString stderrPath() const;

    DisplaySession &m_session;
    QTemporaryDir m_dir;
    QProcess m_process;
};

// True where the tests must not be skipped: the continuous integration has every
// package the display tests need.
bool mustNotSkip();
