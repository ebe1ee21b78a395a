#pragma once
// SNTP client: one request, the server's transmit time as the result.
#include "sntp/QueryOutcome.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

class UdpSocket;

// The 48-byte NTP message. Multi-byte fields stay in network byte order.
struct NtpTimestamp {
    uint32_t Seconds;  // network byte order
    uint32_t Fraction; // network byte order
};

struct NtpPacket {
    uint8_t LiVnMode;
    uint8_t Stratum;
    int8_t Poll;
    int8_t Precision;
    uint32_t RootDelay;
    uint32_t RootDispersion;
    uint32_t ReferenceId;
    NtpTimestamp ReferenceTimestamp;
    NtpTimestamp OriginateTimestamp;
    NtpTimestamp ReceiveTimestamp;
    NtpTimestamp TransmitTimestamp;
};
static_assert(sizeof(NtpPacket) == 48, "NtpPacket must be the 48-byte message");

// An NTP timestamp, both words in network byte order, to a UTC date-time value: a
// seconds word with the top bit set counts from 1900, one without from 2036-02-07
// 06:28:16 (from 1968 to 2104); the 2^-32 fraction is cut to whole milliseconds.
double DecodeTimestamp(uint32_t secondsWord, uint32_t fractionWord);

// Whether a datagram is the server's answer to request: the whole 48-byte message
// (anything after it is not looked at), in server mode, carrying request's transmit
// time as its origin. Nothing else in it is checked here (see checkNtpReply).
bool AnswersRequest(const void *datagram, size_t size, const NtpPacket &request);

class TSNTPSend {
public:
    TSNTPSend();
    ~TSNTPSend();
    TSNTPSend(const TSNTPSend &) = delete;
    TSNTPSend &operator=(const TSNTPSend &) = delete;

    QString ServerHost = QStringLiteral("localhost");
    // The whole exchange, over every address of the host.
    int32_t TimeoutMs = 5000;
    // The name look-up; a resolver that has not answered by then counts as unavailable.
    int32_t LookupTimeoutMs = 4000;
    // An address silent this long gets the next one asked; its late answer still counts.
    int32_t NextAddressMs = 1000;
    // The service of the request; a text that is no known service name is read
    // as a decimal port number (tests use this to reach their own server).
    QString Service = QStringLiteral("ntp");

    // One request with a random transmit time to each address of the host in turn,
    // then the transmit time of the first answer to it. Any other datagram is passed
    // over and the wait goes on, so a forged one cannot cut the exchange short. A host
    // that does not resolve or cannot be reached fails at once: waiting for the answer
    // to a request never sent would only cost time.
    bool QueryServer();
    // Why the last QueryServer() returned false: NameNotFound, NameLookupFailed (a
    // resolver that did not answer in time), NoNetwork (nothing was sent), NoAnswer
    // (nothing readable within TimeoutMs, a network error such as port unreachable, the
    // wait failed), BadReply (datagrams came from the server's address, none of them
    // the answer to our request).
    QueryFailure LastFailure() const { return m_failure; }
    // The look-up's EAI_ code when it failed, else 0.
    int LastLookupError() const { return m_lookupError; }

    const NtpPacket &Reply() const { return m_reply; }
    double ReplyTime() const { return m_replyTime; }
    // When the accepted answer arrived: microseconds since 1970 on the system clock
    // (CLOCK_REALTIME), as the kernel noted it. The server's time belongs to this moment.
    int64_t ArrivalUs() const { return m_arrivalUs; }
    // Local port of the socket, 0 before the first send (for tests).
    uint16_t localPort() const;

private:
    NtpPacket m_reply{};
    double m_replyTime = 0.0;
    int64_t m_arrivalUs = 0;
    QueryFailure m_failure = QueryFailure::None;
    int m_lookupError = 0;
    std::unique_ptr<UdpSocket> m_socket;
    QByteArray m_buffer;
};

struct ServerEntry;
// The plain path of an update: one QueryServer() with the server and port an entry
// names, its answer through the reply check every path shares (acceptAnswer).
QueryOutcome querySntp(const ServerEntry &entry, int timeoutMs);
