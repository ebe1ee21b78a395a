#pragma once
// A server-list entry as the user wrote it: "host", "host:port", "1.2.3.4",
// "2001:db8::1", "[2001:db8::1]", "[2001:db8::1]:123", and the same behind
// "nts://" for authenticated time (the port is then the key-exchange port).
#include <QString>

struct ServerEntry {
    bool nts = false;  // "nts://": asked with NTS only, never without
    QString host;      // without brackets; may be empty when the entry is malformed
    QString service;   // the port as written; empty: the default ("ntp" or 4460)
    bool valid = false; // false: the entry cannot name a server (unclosed bracket, bad port)
    bool badPort = false; // a port is written, but no number from 1 to 65535 ("host:0", "host:", "[::1]:99999")

    // The service to connect to: the one written, else the scheme's default.
    QString serviceOrDefault() const;
};

// One parser for every client: a bare text with more than one colon is an IPv6
// address without a port; a port is decimal, 1 to 65535.
ServerEntry parseServerEntry(const QString &text);

// The NTS key-exchange port (RFC 8915).
inline constexpr int kNtsKePort = 4460;
