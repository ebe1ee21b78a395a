#pragma once
#include "support/DisplaySession.h"
#include "support/WaitUntil.h"
// The end-to-end window tests' desktop (tests/support/DisplaySession.h): a bare Xvfb,
// or weston nested in one, driven through xdotool on the Xvfb with the pointer and the
// keyboard. The program runs on it with its own settings folder; everything lives in
// the test's sandbox.
#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <vector>

// A top-level window as weston shows it: its title and the rectangle of its surface,
// Qt's title bar included.
struct ShownWindow {
    QString title;
    QRect frame;
};

class Desktop : public DisplaySession {
public:
    // X11 or Weston.
    explicit Desktop(Kind kind);

    // xdotool on the Xvfb, e.g. {"mousemove", "10", "20", "click", "1"}.
    bool xdotool(const QStringList &arguments);
    void click(QPoint at, int button = 1);
    void key(const QString &keys);
    void moveTo(QPoint at);

    // Weston: the windows it shows now, from its scene graph.
    std::vector<ShownWindow> windows();
    std::optional<ShownWindow> window(const QString &title);
    std::optional<ShownWindow> waitForWindow(const QString &title, int timeoutMs);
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
    explicit ProgramOnDisplay(const DisplaySession &session);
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

    const DisplaySession &m_session;
    QTemporaryDir m_dir;
    QProcess m_process;
};
