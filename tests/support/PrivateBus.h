#pragma once
// A D-Bus session bus of the test's own (dbus-daemon on a socket in a temporary
// folder), so that no test ever talks to the desktop it runs on.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    enum class Services {
        Desktop, // the session services installed on this machine can be started
        None,    // an empty service folder: no name is ever started, e.g. no notification service
    };
    // Starts dbus-daemon and waits until it listens on its socket; false with errorString() set.
    bool start(Services services = Services::Desktop);
    QString address() const { return m_address; }
    QString errorString() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};
