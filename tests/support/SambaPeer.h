#pragma once
// A Windows-network PC for end-to-end tests: the real smbd (unpacked by
// tools/unpack-daemons.sh, never installed) on a loopback address of the test's
// network namespace, port 445, its clock faked by libfaketime to start at a
// chosen time. uid_wrapper lets it believe it is root, which it must be to start.
// The failure cases beside it: SilentPeer accepts connections and never answers;
// kRefusingPeer is an address where nothing listens.
// Only inside the test sandbox (a user namespace): start() refuses elsewhere.
#include "support/ContainedProcess.h"

#include <QDateTime>
#include <QString>
#include <QTemporaryDir>
#include <chrono>

// Nothing listens there: `net time system` fails at once with
// "Can't contact server 127.0.0.3. Error NT_STATUS_CONNECTION_REFUSED", status 255.
inline constexpr char kRefusingPeer[] = "127.0.0.3";

class SambaPeer {
public:
    SambaPeer() = default;
    ~SambaPeer() { stop(); }
    SambaPeer(const SambaPeer &) = delete;
    SambaPeer &operator=(const SambaPeer &) = delete;

    // smbd's path: the unpacked copy first, then PATH and /usr/sbin; empty when missing.
    static QString executable();
    // 2028-02-29 04:05:06 UTC: a leap day, after the program was built, and a time no test
    // machine's clock shows.
    static QDateTime defaultTime();

    // Adds address to the loopback device and starts smbd there, its clock
    // starting at time (UTC); waits at most timeoutMs until port 445 accepts.
    // On false, errorString() says why and nothing is left running.
    bool start(const QString &address = QStringLiteral("127.0.0.2"), const QDateTime &time = defaultTime(),
               int timeoutMs = 15000);
    // Ends smbd and all its processes; all are reaped. Safe to call twice.
    void stop();
    bool isRunning() { return m_process.isRunning(); }

    QString address() const { return m_address; }
    // The time smbd's clock shows now: the faked start plus the time since, to some 10 ms.
    QDateTime clockNow() const;
    QString errorString() const { return m_error; }
    // smbd's own output and its log files.
    QString log() const;

private:
    bool fail(QString why);

    QTemporaryDir m_dir;
    ContainedProcess m_process;
    QString m_address;
    QDateTime m_time;
    std::chrono::steady_clock::time_point m_started;
    QString m_error;
};

// A PC that accepts the connection on port 445 and never answers: the kernel
// completes the handshake, nobody reads. `net` gives up after its 20 s time-out.
class SilentPeer {
public:
    SilentPeer() = default;
    ~SilentPeer() { stop(); }
    SilentPeer(const SilentPeer &) = delete;
    SilentPeer &operator=(const SilentPeer &) = delete;

    bool start(const QString &address = QStringLiteral("127.0.0.4"));
    void stop();
    QString address() const { return m_address; }
    QString errorString() const { return m_error; }

private:
    int m_fd = -1;
    QString m_address;
    QString m_error;
};

// Gives the loopback device one more address (ip addr add ADDRESS/8 dev lo); true
// when it is there afterwards. Only in the test's own network namespace.
bool addLoopbackAddress(const QString &address, QString *error = nullptr);
