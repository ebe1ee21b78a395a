#pragma once
// Waiting without freezing the windows: the event loop keeps turning (painting,
// timers, D-Bus), while user input to the program waits until the work is done.
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <optional>
#include <utility>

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
        if (!m_done)
            m_loop.exec(QEventLoop::ExcludeUserInputEvents);
    }

private:
    QEventLoop m_loop;
    bool m_done = false;
};

// Runs blocking work (name look-up, a socket wait) on a thread of its own and returns
// its result; the calling thread waits responsively meanwhile.
template <class Work> auto runInBackground(Work &&work) -> decltype(work())
{
    std::optional<decltype(work())> result;
    QThread *thread = QThread::create([&] { result.emplace(work()); });
    ResponsiveWait wait;
    QObject::connect(thread, &QThread::finished, thread, [&wait] { wait.finish(); }, Qt::QueuedConnection);
    thread->start();
    wait.exec();
    thread->wait();
    delete thread;
    return std::move(*result);
}
