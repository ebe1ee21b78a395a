#include "platform/OnScreen.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

QPoint fittedPosition(QPoint designed, QSize frame, const QRect &area)
{
    auto fit = [](int at, int length, int first, int room) {
        if (length >= room)
            return first;
        return qBound(first, at, first + room - length);
    };
    return {fit(designed.x(), frame.width(), area.left(), area.width()),
            fit(designed.y(), frame.height(), area.top(), area.height())};
}

namespace {
// The largest frame the window manager has put around one of our windows so far: the
// frame of a window not yet shown is unknown, and a guess too large only costs a few
// pixels of the designed place where the window would have fitted anyway.
QMargins g_knownFrame;

// How long after a showing the frame the window manager really gave is checked, and
// how often meanwhile: the window manager frames the window in its own time.
constexpr int kSettleMs = 5000;
constexpr int kLookEveryMs = 50;

class OnScreen : public QObject {
public:
    OnScreen(QWidget *window, std::function<QScreen *()> screenOf)
        : QObject(window), m_window(window), m_designed(window->pos()), m_screenOf(std::move(screenOf))
    {
        m_settle.setSingleShot(true);
        m_settle.setInterval(kSettleMs);
        connect(&m_settle, &QTimer::timeout, &m_look, &QTimer::stop);
        m_look.setInterval(kLookEveryMs);
        connect(&m_look, &QTimer::timeout, this, &OnScreen::recheck);
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            if (!event->spontaneous()) {
                place(frameGuess());
                m_settle.start();
                m_look.start();
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // The window manager has framed the window: now its frame is known. Only
            // shortly after the showing: later moves are the user's own.
            if (event->spontaneous() && m_settle.isActive())
                QTimer::singleShot(0, this, &OnScreen::recheck);
            break;
        default:
            break;
        }
        return false;
    }

private:
    QMargins actualFrame() const
    {
        const QWindow *native = m_window->windowHandle();
        return native ? native->frameMargins() : QMargins();
    }

    // The window's own frame once it had one, else the largest of the frames around our
    // windows on the screen now (the main window's at the first opening).
    QMargins frameGuess() const
    {
        QMargins guess = widest(actualFrame(), g_knownFrame);
        for (const QWindow *other : QGuiApplication::topLevelWindows()) {
            if (other->isVisible())
                guess = widest(guess, other->frameMargins());
        }
        return guess;
    }

    static QMargins widest(const QMargins &a, const QMargins &b)
    {
        return QMargins(qMax(a.left(), b.left()), qMax(a.top(), b.top()), qMax(a.right(), b.right()),
                        qMax(a.bottom(), b.bottom()));
    }

    QRect area() const
    {
        QScreen *screen = m_screenOf ? m_screenOf() : nullptr;
        if (!screen)
            screen = m_window->screen();
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry() : QRect();
    }

    void place(const QMargins &frame)
    {
        // A maximized window is the window manager's; on Wayland the compositor alone
        // places windows, and moving one in a state it configured breaks the connection.
        if (m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)
            || QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            return;
        const QRect room = area();
        if (room.isEmpty())
            return;
        const QSize outer = m_window->size().grownBy(frame);
        const QPoint at = fittedPosition(m_designed, outer, room);
        if (m_window->pos() != at)
            m_window->move(at);
    }

    void recheck()
    {
        const QMargins frame = actualFrame();
        if (frame.isNull() || !m_window->isVisible())
            return;
        g_knownFrame = widest(g_knownFrame, frame);
        const QRect room = area();
        // Checked until the settling time ends: the window manager may place the window
        // after its first frame was reported, and a slow machine sees that late.
        if (!room.isEmpty() && !room.contains(m_window->frameGeometry()))
            place(frame);
    }

    QWidget *m_window;
    QPoint m_designed;
    std::function<QScreen *()> m_screenOf;
    QTimer m_settle; // ends the looking
    QTimer m_look;
};
} // namespace

void keepOnScreen(QWidget *window, std::function<QScreen *()> screenOf)
{
    new OnScreen(window, std::move(screenOf));
}
