#pragma once
// The socket a key exchange's TLS session reads and writes through. Every wait is
// bounded by one absolute deadline, enforced here: a server that sends a byte at a
// time gets no fresh time-out with each byte, and GnuTLS's own time-outs, where it
// asks for one, end there too. Nothing written raises SIGPIPE.
#include "sntp/Net.h"

#include <cerrno>
#include <cstddef>
#include <gnutls/gnutls.h>
#include <sys/types.h>

namespace nts {

struct Transport {
    int fd = -1;
    net::Deadline deadline{0};
    bool heardFrom = false;   // a byte came from the server
    bool endedByPeer = false; // the server closed or reset the connection

    void noteEnd(ssize_t result, int error)
    {
        endedByPeer = endedByPeer || result == 0 || error == ECONNRESET || error == EPIPE;
    }

    // Waits until the socket is ready for events, at most until the deadline.
    bool waitFor(short events) const;
};

// GnuTLS's transport functions, context being a Transport. Push and pull give
// "try again" (EAGAIN) only once the deadline has passed: nothing more is read or
// written then, however fast a server sends.
ssize_t transportPush(gnutls_transport_ptr_t context, const void *data, size_t size);
ssize_t transportPull(gnutls_transport_ptr_t context, void *data, size_t size);
// Whether data can be read within ms (GNUTLS_INDEFINITE_TIMEOUT: no limit of its own),
// never waiting past the deadline: 1 when it can, 0 when the time is up, -1 on error.
int transportPullTimeout(gnutls_transport_ptr_t context, unsigned int ms);

// Makes session read and write through transport, which must outlive it.
void useTransport(gnutls_session_t session, Transport &transport);

} // namespace nts
