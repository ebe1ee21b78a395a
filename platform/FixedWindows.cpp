#include "platform/FixedWindows.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QHash>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {
// How often the normal state is asked for until the compositor grants it.
constexpr int kAskEveryMs = 15;
// How long a window may stay resizable waiting for an answer. A compositor may refuse
// to maximize without a word (GNOME does for a fixed window).
constexpr int kAnswerWaitMs = 2000;

bool isFixed(const QWindow *window) { return window->minimumSize() == window->maximumSize(); }

// A fixed window asked to maximize is given the maximized size for the moment and
// asked back to normal. Refusing the state outright is not possible: Qt asks the
// compositor to leave a state only once it has reported it, and weston answers that
// request only after a frame of the maximized size. So the size limit is lifted with
// the request (QWindow::windowStateChanged comes synchronously from the title bar's
// click; the limit goes when the loop turns next), before the compositor's answer can
// arrive, and put back when the compositor reports the normal state again.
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
            if (auto *window = qobject_cast<QWindow *>(watched)) {
                reported(window);
                // QWindow says windowStateChanged once more when the event reaches it: the
                // report's echo, no request.
                if (!m_reporting.contains(window)) {
                    m_reporting.insert(window);
                    QMetaObject::invokeMethod(this, [this, window] { m_reporting.remove(window); }, Qt::QueuedConnection);
                }
            }
        }
        return false;
    }

private:
    struct Hold {
        QSize maximum;          // the fixed size limit to put back
        QTimer *ask = nullptr;  // asks for the normal state again
        QTimer *wait = nullptr; // gives up waiting for the compositor
        bool granted = false;   // the compositor reported the maximized state
    };

    void watch(QWindow *window)
    {
        connect(window, &QWindow::windowStateChanged, this, &FixedWindowGuard::requested, Qt::UniqueConnection);
        connect(window, &QObject::destroyed, this, &FixedWindowGuard::forget, Qt::UniqueConnection);
    }

    // The state the window is asked to take (title bar, program) or was given. Qt says
    // both alike: the compositor's report comes with its event (reported()), right before
    // or right after this, and what no report came with by the time the loop turns again
    // was a request.
    void requested(Qt::WindowState state)
    {
        auto *window = qobject_cast<QWindow *>(sender());
        if (!window || state != Qt::WindowMaximized || !isFixed(window) || m_holds.contains(window)
            || m_undecided.contains(window) || m_reporting.contains(window))
            return;
        m_undecided.insert(window);
        QMetaObject::invokeMethod(
            this, [this, window, guard = QPointer<QWindow>(window)] {
                if (guard && m_undecided.remove(window))
                    asked(window);
            },
            Qt::QueuedConnection);
    }

    // The user or the program asked for the maximized state: a request of its own, with the
    // whole wait for the compositor's answer, whatever the holds before it did. Left
    // maximized without a hold, the window's next frame would break the compositor's rule.
    void asked(QWindow *window)
    {
        if (m_holds.contains(window) || !(window->windowStates() & Qt::WindowMaximized) || !isFixed(window))
            return;
        m_quiet.remove(window);
        m_bursts[window].setRemainingTime(kAnswerWaitMs);
        hold(window);
    }

    // The platform's report of the state the compositor gave the window.
    void reported(QWindow *window)
    {
        m_undecided.remove(window);
        auto it = m_holds.find(window);
        if (window->windowStates() & Qt::WindowMaximized) {
            if (it == m_holds.end()) {
                if (!isFixed(window) || !mayHold(window))
                    return;
                it = hold(window);
            }
            it->granted = true;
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
        // Holds that follow each other share one wait: a compositor that maximizes the
        // window again at every request must not keep the requests going for ever.
        QDeadlineTimer &burst = m_bursts[window];
        if (burst.hasExpired())
            burst.setRemainingTime(kAnswerWaitMs);
        hold.wait->setInterval(static_cast<int>(std::max<qint64>(1, burst.remainingTime())));
        connect(hold.wait, &QTimer::timeout, this, [this, window] { giveUp(window); });
        hold.wait->start();
        window->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        return m_holds.insert(window, hold);
    }

    // Qt sends the request only while its last report was the maximized state; the
    // compositor may ignore it until it has seen a maximized frame, so it is repeated.
    static void askNormal(QWindow *window) { window->setWindowStates(window->windowStates() & ~Qt::WindowMaximized); }

    void giveUp(QWindow *window)
    {
        const auto it = m_holds.constFind(window);
        if (it == m_holds.cend())
            return;
        // Nothing was granted: only Qt's own idea of the state is left to correct.
        if (!it->granted && (window->windowStates() & Qt::WindowMaximized))
            askNormal(window);
        release(window);
        m_quiet[window].setRemainingTime(kAnswerWaitMs);
    }

    void release(QWindow *window)
    {
        const Hold hold = m_holds.take(window);
        hold.ask->deleteLater();
        hold.wait->deleteLater();
        window->setMaximumSize(hold.maximum);
    }

    // After giving up, the window is left as the compositor has it until the compositor
    // has said nothing about it for a while; every report meanwhile extends that.
    bool mayHold(QWindow *window)
    {
        QDeadlineTimer &quiet = m_quiet[window];
        if (!quiet.hasExpired()) {
            quiet.setRemainingTime(kAnswerWaitMs);
            return false;
        }
        // Holds that keep following each other past the wait count as one that failed.
        const auto burst = m_bursts.constFind(window);
        if (burst != m_bursts.cend() && burst->hasExpired()
            && QDeadlineTimer::current().deadline() - burst->deadline() < kAnswerWaitMs) {
            quiet.setRemainingTime(kAnswerWaitMs);
            return false;
        }
        return true;
    }

    void forget(QObject *object)
    {
        // Called from QObject's destructor: the object is no QWindow any more.
        m_undecided.remove(object);
        m_reporting.remove(object);
        m_bursts.remove(object);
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
    QSet<const QObject *> m_undecided; // maximized by a request or a report: which is not known yet
    QSet<const QObject *> m_reporting; // a report was handled in this turn of the loop
    QHash<const QObject *, QDeadlineTimer> m_bursts; // end of the current run of holds
    QHash<const QObject *, QDeadlineTimer> m_quiet;  // left alone until then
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
