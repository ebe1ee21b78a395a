#pragma once
// One NTS key exchange's connection: TCP, then TLS 1.3 with "ntske/1", the records
// both ways and the export of the NTP keys (RFC 8915, section 4). Every wait on the
// socket is bounded by one absolute deadline, enforced in the transport itself: a
// server that sends a byte at a time gets no fresh time-out with each byte.
// Nothing here writes to a closed connection with a signal, or builds user text.
#include "sntp/Net.h"
#include "sntp/NtsClient.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

class NtsKeSession {
public:
    NtsKeSession();
    // Sends close_notify when the handshake was made, within what is left of the deadline.
    ~NtsKeSession();
    NtsKeSession(const NtsKeSession &) = delete;
    NtsKeSession &operator=(const NtsKeSession &) = delete;

    // A TCP connection to the first address that takes it; each is given at most
    // perAddressMs, all of them together no more than deadline. NoNetwork when this
    // computer has no way to any of them.
    QueryFailure connect(const std::vector<net::Address> &addresses, const net::Deadline &deadline, int perAddressMs);
    // The address connected to.
    const net::Address &peer() const;

    // The TLS handshake with the certificate checked for host (a name or an address)
    // and for use by a TLS server. deadline bounds it and every later read and write.
    QueryFailure handshake(const QString &host, const net::Deadline &deadline);
    // All of bytes in TLS records.
    QueryFailure send(const QByteArray &bytes);
    // Appends the contents of the next record to into: the count appended; 0 when the
    // server ended the connection (closed or reset); -1 when the time is up or it failed.
    long receive(QByteArray &into);
    // The two 32-byte NTPv4 keys for the AEAD algorithm, client-to-server and back.
    bool exportKeys(uint16_t aeadAlgorithm, QByteArray &c2s, QByteArray &s2c) const;

    // The library's words for the last failure, for the curious.
    QString detail() const;

private:
    struct Tls;
    std::unique_ptr<Tls> m_tls;
};
