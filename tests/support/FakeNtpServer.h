#pragma once
// A UDP server on 127.0.0.1 for tests: records every datagram it receives and
// answers each with datagrams of the test's choosing, on its own thread.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <thread>
#include <vector>

class FakeNtpServer {
public:
    struct Received {
        QByteArray data;
        uint16_t sourcePort = 0;
    };

    // One datagram sent back for each request.
    struct Answer {
        QByteArray bytes;          // sent as is, any length (also empty), but for the origin:
        int delayMs = 0;           // wait this long after the request (or the previous answer)
        bool fromOtherPort = false; // send from a second socket, i.e. another source port
        // The request's transmit time put in as the origin (bytes 24 to 31), as a server
        // does; false sends the bytes there as given (a forger who did not see the request).
        bool echoOrigin = true;
        // With echoOrigin, this byte of the origin (0 to 3 the seconds, 4 to 7 the fraction)
        // flipped in its lowest bit: a near miss of the request; -1: none.
        int flipOriginByte = -1;
    };

    // Binds address:port (an IPv4 or IPv6 address; port 0: any free port; 123 works
    // inside the test sandbox) and starts answering. Throws std::runtime_error when
    // it cannot be bound.
    explicit FakeNtpServer(uint16_t port = 0, const char *address = "127.0.0.1");
    ~FakeNtpServer();
    FakeNtpServer(const FakeNtpServer &) = delete;
    FakeNtpServer &operator=(const FakeNtpServer &) = delete;

    uint16_t port() const { return m_port; }
    // The port as decimal text, for TSNTPSend::Service.
    QString service() const { return QString::number(m_port); }
    // Port of the second socket used for fromOtherPort answers.
    uint16_t otherPort() const { return m_otherPort; }

    // The answers to every following request; an empty list keeps the server silent.
    // By default each request gets packetAt(the current time).
    void setAnswers(std::vector<Answer> answers);
    void setReply(const QByteArray &bytes) { setAnswers({Answer{bytes}}); }
    void setSilent() { setAnswers({}); }
    // Back to the default: answer with the current time.
    void answerWithCurrentTime();

    std::vector<Received> received() const;
    size_t receivedCount() const;
    // Waits until at least count requests arrived; false after timeoutMs.
    bool waitForRequests(size_t count, int timeoutMs) const;
    // Waits until every answer due so far has been sent; false after timeoutMs.
    bool waitUntilAnswered(int timeoutMs) const;

    // A server's 48-byte reply (version 4, server mode, stratum 2) whose
    // transmit timestamp is the given NTP seconds and fraction (host order).
    static QByteArray packet(uint32_t seconds, uint32_t fraction);
    // A Kiss-o'-Death: stratum 0 and the four-letter code in the reference id, the
    // current time in the timestamps (a server may send any).
    static QByteArray kiss(const char *code);
    // The same for a UTC date-time, to the millisecond.
    static QByteArray packetAt(const QDateTime &utc);
    // The seconds word of a UTC date-time: seconds since 1900, from 2036-02-07
    // 06:28:16 on counted again from 0 (era 1), as on the wire.
    static uint32_t ntpSeconds(const QDateTime &utc);

private:
    void run();
    void sendAnswers(const std::vector<Answer> &answers, const QByteArray &request, const sockaddr_storage &to,
                     socklen_t toLength);
    bool sleepUnlessStopped(int ms);

    int m_fd = -1;
    int m_otherFd = -1;
    uint16_t m_port = 0;
    uint16_t m_otherPort = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_currentTime = true;
    std::vector<Answer> m_answers;
    std::vector<Received> m_received;
    size_t m_handled = 0;
    std::thread m_thread;
};
