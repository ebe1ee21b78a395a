#pragma once
// Waiting without freezing the windows: the event loop keeps turning (painting,
// timers, D-Bus), while user input to the program is held back during the work and
// dropped afterwards: a click or key given during a wait never acts once it is over.
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace waitdetail {
// Eats user input, and the shortcuts a held key would run; everything else passes.
class InputEater : public QObject {
protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::ContextMenu:
            return true;
        default:
            return false;
        }
    }
};

// What a wait lets through: on X11 the input to the XEmbed tray icon and to an open popup
// menu (the icon's), as on a D-Bus tray, whose menu reaches the program over the bus; the
// rest of the input is dropped as it comes. Elsewhere all input is held back during the
// wait (the flags it returns) and dropped afterwards. What the icon's menu asks for
// meanwhile either leaves the update alone (showing the window) or waits for its end.
class InputGate {
public:
    InputGate();
    ~InputGate();
    InputGate(const InputGate &) = delete;
    InputGate &operator=(const InputGate &) = delete;
    QEventLoop::ProcessEventsFlags flags() const { return m_flags; }

private:
    QEventLoop::ProcessEventsFlags m_flags = QEventLoop::ExcludeUserInputEvents;
    class Filter;
    Filter *m_filter = nullptr;
};

// Delivers the input held back during a wait into the eater. Timers and sockets wait
// for the loop's next turn, so nothing else runs meanwhile.
inline void dropHeldInput()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    InputEater eater;
    QCoreApplication::instance()->installEventFilter(&eater);
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers | QEventLoop::X11ExcludeTimers);
    QCoreApplication::instance()->removeEventFilter(&eater);
}
} // namespace waitdetail

class ResponsiveWait {
public:
    // Ends exec(), also when called before it.
    void finish()
    {
        m_done = true;
        m_loop.quit();
    }
    void exec()
    {
        if (m_done)
            return;
        {
            const waitdetail::InputGate gate;
            m_loop.exec(gate.flags());
        }
        waitdetail::dropHeldInput();
    }

private:
    QEventLoop m_loop;
    bool m_done = false;
};

// Runs blocking work (name look-up, a socket wait) on a thread of its own and returns
// its result; the calling thread waits responsively meanwhile. The thread is joined, so
// that it has ended, its thread-local memory freed, when this returns: Qt's own threads
// are detached underneath and may still be ending after QThread::wait(), also when the
// program ends. Where no thread can be started, the work runs here.
template <class Work> auto runInBackground(Work &&work) -> decltype(work())
{
    std::optional<decltype(work())> result;
    ResponsiveWait wait;
    QObject receiver; // in the calling thread, whose event loop learns the end through it
    std::thread thread;
    try {
        thread = std::thread([&] {
            result.emplace(work());
            QMetaObject::invokeMethod(&receiver, [&wait] { wait.finish(); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error &) {
        return work();
    }
    wait.exec();
    thread.join();
    return std::move(*result);
}
