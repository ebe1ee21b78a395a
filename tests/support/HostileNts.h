#pragma once
// An NTS server for tests that misbehaves on request: the key exchange (TLS 1.3 by
// GnuTLS's server side, with a certificate from tests/support/nts-pki.sh) on TCP
// port 4460 and NTP on UDP port 123 of one address, each on a thread of its own.
// The ports below 1024 need the test sandbox.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class HostileNtsServer {
public:
    enum class KeMode {
        Normal,
        SlowHandshake,       // every byte of the handshake a byteEveryMs apart
        SlowRecord,          // the handshake at once, the answer record a byte at a time
        CloseAfterHandshake, // its handshake flight sent, the connection closed unread
        Tls12Only,        // says why it refuses the hello: an alert
        Tls12OnlyClosing, // closes the connection on the hello without a word, as some servers do
        NoAlpn,
        OtherAlpn, // insists on "http/1.1" and refuses the handshake without it
    };
    enum class NtpMode {
        Good,                // the time, authenticated
        Kiss,                // an authenticated Kiss-o'-Death with kissCode
        Unsynchronised,      // leap indicator 3, authenticated
        ZeroTime,            // transmit time 0, authenticated
        NakThenGood,         // a NAK, then the good reply 100 ms later
        Nak,                 // only a NAK: the cookie is never taken
        UnauthenticatedKissThenGood, // a Kiss-o'-Death without authenticator, then the good reply
        // An authenticated reply a day ahead whose origin misses the request's in one bit of
        // the seconds, or of the fraction (an answer to another request), then the good reply.
        OriginOffInSecondsThenGood,
        OriginOffInFractionThenGood,
    };
    struct Behaviour {
        KeMode ke = KeMode::Normal;
        NtpMode ntp = NtpMode::Good;
        QString certificate = QStringLiteral("server"); // NAME.crt and NAME.key of the PKI folder
        QByteArray kissCode = "RATE";
        QByteArray ntpServer = {}; // a Server record with this name; empty: none
        int ntpPort = -1;     // a Port record with this port; -1: none
        int byteEveryMs = 1000;
        int keAnswerAfterMs = 0; // the answer records this long after the client's request
        int64_t fixedUnixMs = 0; // the server's time stands still here; 0: it runs, kOffsetSeconds ahead
    };

    // The server's time is the current time plus offsetSeconds, so that the clock set
    // from it shows whose time it was.
    static constexpr int64_t kOffsetSeconds = 3600;

    HostileNtsServer(const QString &pkiDir, const QString &address, const Behaviour &behaviour);
    ~HostileNtsServer();
    HostileNtsServer(const HostileNtsServer &) = delete;
    HostileNtsServer &operator=(const HostileNtsServer &) = delete;

    // Binds both ports and starts answering; false with errorString() when it cannot.
    bool start();
    QString errorString() const { return m_error; }

    int keConnections() const { return m_keConnections; }
    // Waits until a client has ended a key exchange with close_notify; false after timeoutMs.
    bool waitForCloseNotify(int timeoutMs);
    int ntpRequests() const { return m_ntpRequests; }
    // The wall clock just before the last NTP datagram went out, in microseconds since 1970.
    int64_t lastSentUs() const { return m_lastSentUs; }

private:
    struct Keys {
        QByteArray c2s, s2c;
    };
    void serveKe();
    void serveOneKe(int fd);
    void serveNtp();
    QByteArray keAnswer(const Keys &keys);
    QByteArray reply(const QByteArray &request, NtpMode mode) const;
    // Sleeps ms unless the server is being stopped; false when it is.
    bool pause(int ms);

    QString m_pki;
    QString m_address;
    Behaviour m_behaviour;
    QString m_error;
    int m_keFd = -1;
    int m_ntpFd = -1;
    void *m_credentials = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_keConnections{0};
    std::atomic<int> m_ntpRequests{0};
    std::atomic<int64_t> m_lastSentUs{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<QByteArray, Keys> m_cookies;
    int m_closeNotifies = 0;
    std::thread m_keThread;
    std::thread m_ntpThread;
};
