#include "platform/FixedWindows.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QHash>
#include <QList>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {
// How often the normal state is asked for until the compositor grants it.
constexpr int kAskEveryMs = 15;
// How long a window may stay resizable waiting for an answer, and how long the normal
// state is asked for. A compositor may refuse to maximize without a word (GNOME does for
// a fixed window), or maximize the window again at every request.
constexpr int kAnswerWaitMs = 2000;
// So many maximizations within kAnswerWaitMs are the compositor's doing, not a user's.
constexpr int kLoopHolds = 4;

bool isFixed(const QWindow *window) { return window->minimumSize() == window->maximumSize(); }

// A fixed window asked to maximize is given the maximized size for the moment and
// asked back to normal. Refusing the state outright is not possible: Qt asks the
// compositor to leave a state only once it has reported it, and weston answers that
// request only after a frame of the maximized size. So the size limit is lifted with
// the request itself (QWindow::windowStateChanged comes synchronously from the title
// bar's click), before the compositor's answer arrives, and put back when the
// compositor reports the normal state again. Whatever the timing, the limit is lifted
// whenever the window is asked or reported to be maximized and put back only once the
// compositor has it normal or never maximized it: a maximized frame of the fixed size
// would end the connection. What is limited is the asking, for a compositor that
// insists on the maximized state or maximizes the window again at each request.
class FixedWindowGuard : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::PlatformSurface) {
            const auto *surface = static_cast<QPlatformSurfaceEvent *>(event);
            auto *window = qobject_cast<QWindow *>(watched);
            if (window && surface->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated)
                watch(window);
        } else if (event->type() == QEvent::WindowStateChange && event->spontaneous()) {
            if (auto *window = qobject_cast<QWindow *>(watched))
                reported(window);
        }
        return false;
    }

private:
    struct Hold {
        QSize maximum;          // the fixed size limit to put back
        QTimer *ask = nullptr;  // asks for the normal state again
        QTimer *wait = nullptr; // ends the wait for the compositor and the asking
        bool granted = false;   // the compositor reported the maximized state
    };

    void watch(QWindow *window)
    {
        connect(window, &QWindow::windowStateChanged, this, &FixedWindowGuard::requested, Qt::UniqueConnection);
        connect(window, &QObject::destroyed, this, &FixedWindowGuard::forget, Qt::UniqueConnection);
    }

    // The state the window is asked to take (title bar, program) or was given.
    void requested(Qt::WindowState state)
    {
        auto *window = qobject_cast<QWindow *>(sender());
        if (window && state == Qt::WindowMaximized && isFixed(window) && !m_holds.contains(window))
            hold(window);
    }

    // The platform's report of the state the compositor gave the window.
    void reported(QWindow *window)
    {
        auto it = m_holds.find(window);
        if (window->windowStates() & Qt::WindowMaximized) {
            if (it == m_holds.end()) {
                if (!isFixed(window))
                    return;
                it = hold(window);
            }
            it->granted = true;
            if (!mayAsk(window))
                return;
            askNormal(window);
            if (!it->ask->isActive())
                it->ask->start();
        } else if (it != m_holds.end() && it->granted) {
            release(window);
        }
    }

    QHash<QWindow *, Hold>::iterator hold(QWindow *window)
    {
        Hold hold;
        hold.maximum = window->maximumSize();
        hold.ask = new QTimer(this);
        hold.ask->setInterval(kAskEveryMs);
        connect(hold.ask, &QTimer::timeout, this, [this, window] { askNormal(window); });
        hold.wait = new QTimer(this);
        hold.wait->setSingleShot(true);
        hold.wait->setInterval(kAnswerWaitMs);
        connect(hold.wait, &QTimer::timeout, this, [this, window] { giveUp(window); });
        hold.wait->start();
        window->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        noteHold(window);
        return m_holds.insert(window, hold);
    }

    // Qt sends the request only while its last report was the maximized state; the
    // compositor may ignore it until it has seen a maximized frame, so it is repeated.
    static void askNormal(QWindow *window) { window->setWindowStates(window->windowStates() & ~Qt::WindowMaximized); }

    // The compositor did not answer in time, or did not give the normal state back.
    void giveUp(QWindow *window)
    {
        const auto it = m_holds.find(window);
        if (it == m_holds.end())
            return;
        it->ask->stop();
        m_quiet[window].setRemainingTime(kAnswerWaitMs);
        // Maximized by the compositor: it stays so, free to take that size, until the
        // compositor gives the normal state (the user's own click on the title bar).
        if (it->granted)
            return;
        // Nothing was granted: only Qt's own idea of the state is left to correct.
        if (window->windowStates() & Qt::WindowMaximized)
            askNormal(window);
        release(window);
    }

    void release(QWindow *window)
    {
        const Hold hold = m_holds.take(window);
        hold.ask->deleteLater();
        hold.wait->deleteLater();
        window->setMaximumSize(hold.maximum);
    }

    // Maximizations that follow each other faster than a user clicks come from the
    // compositor: the window is then left as the compositor has it.
    void noteHold(QWindow *window)
    {
        QList<QDeadlineTimer> &recent = m_recent[window];
        recent.removeIf([](const QDeadlineTimer &t) { return t.hasExpired(); });
        recent.append(QDeadlineTimer(kAnswerWaitMs));
        if (recent.size() >= kLoopHolds)
            m_quiet[window].setRemainingTime(kAnswerWaitMs);
    }

    // Asked back to normal unless the compositor has shown that it will not have it; it
    // is left alone until it has said nothing about the window for a while, and every
    // report meanwhile extends that.
    bool mayAsk(QWindow *window)
    {
        QDeadlineTimer &quiet = m_quiet[window];
        if (quiet.hasExpired())
            return true;
        quiet.setRemainingTime(kAnswerWaitMs);
        return false;
    }

    void forget(QObject *object)
    {
        // Called from QObject's destructor: the object is no QWindow any more.
        m_recent.remove(object);
        m_quiet.remove(object);
        for (auto it = m_holds.begin(); it != m_holds.end(); ++it) {
            if (static_cast<QObject *>(it.key()) == object) {
                delete it->ask;
                delete it->wait;
                m_holds.erase(it);
                return;
            }
        }
    }

    QHash<QWindow *, Hold> m_holds;
    QHash<const QObject *, QList<QDeadlineTimer>> m_recent; // when the last holds stop counting
    QHash<const QObject *, QDeadlineTimer> m_quiet;         // not asked until then
};
} // namespace

void keepFixedWindowsUnmaximized()
{
    static QPointer<FixedWindowGuard> guard;
    if (guard || !qApp)
        return;
    guard = new FixedWindowGuard(qApp);
    qApp->installEventFilter(guard);
}
