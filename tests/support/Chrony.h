#pragma once
// A real NTP server for tests: chronyd serving its own clock on loopback,
// configured in a temporary folder and never allowed to adjust the clock.
// Only inside the test sandbox (a user namespace): start() refuses elsewhere.
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <sys/types.h>

class Chrony {
public:
    Chrony() = default;
    ~Chrony() { stop(); }
    Chrony(const Chrony &) = delete;
    Chrony &operator=(const Chrony &) = delete;

    // chronyd's path: PATH, then /usr/sbin and /sbin; empty when it is not installed.
    static QString executable();

    // Settings for the next start. address: the IPv4 loopback address it binds and is
    // checked on; ipv6Address: an IPv6 address (already on an interface) served too;
    // extraConfig: further lines (NTS, for one).
    QString address = QStringLiteral("127.0.0.1");
    QString ipv6Address;
    QString extraConfig;

    // Starts chronyd on address:port and waits, at most timeoutMs, until its
    // pid file is written and it answers a client request. On false,
    // errorString() says why (not installed, not in the sandbox, did not come up)
    // and nothing is left running.
    bool start(uint16_t port = 123, int timeoutMs = 10000);
    // The same while the network is not up yet (loopback down, so nothing can be asked):
    // waits until chronyd's socket is bound on address:port instead. A request that
    // arrives the moment the network comes is then answered, never refused.
    bool startBeforeTheNetwork(uint16_t port = 123, int timeoutMs = 10000);
    // Ends chronyd (SIGTERM, then SIGKILL) and reaps it. Safe to call twice.
    void stop();

    bool isRunning() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    uint16_t port() const { return m_port; }
    QString errorString() const { return m_error; }
    // What chronyd wrote to its standard output and error.
    QString log() const;
    QString configPath() const;

private:
    bool fail(const QString &why);
    // Writes the configuration, starts chronyd and waits until its pid file is written.
    bool launch(uint16_t port, std::chrono::steady_clock::time_point until);
    bool answers(int timeoutMs) const;
    bool listens(std::chrono::steady_clock::time_point until) const;

    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
    QString m_error;
};
