#pragma once
// A wait for the network that NetworkManager, where it runs, ends early when it
// reports a new state (a connection came up).
#include <QEventLoop>

class NetworkWatch {
public:
    NetworkWatch();
    // Turns the event loop for at most ms; user input waits meanwhile.
    void wait(int ms);

private:
    QEventLoop m_loop;
};
