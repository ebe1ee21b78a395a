/*
 * Carries a GnuTLS session's bytes over a socket under one absolute deadline. useTransport hands
 * GnuTLS the callbacks; push and pull try the socket first and wait in poll only when it would
 * block. Each wait takes the time left at that moment, so neither signals nor small pieces of data
 * extend it.
 */
#include "sntp/NtsTransport.h"

#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/socket.h>

namespace nts {

bool Transport::waitFor(short events) const
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, deadline.msLeft());
        // An error or hang-up counts as ready too; the send or recv that follows reports it.
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

ssize_t transportPush(gnutls_transport_ptr_t context, const void *data, size_t size)
{
    auto *t = static_cast<Transport *>(context);
    for (;;) {
        // Tested before each try, so that a socket that is always ready cannot outrun the
        // deadline.
        if (t->deadline.expired()) {
            errno = EAGAIN;
            return -1;
        }
        const ssize_t sent = ::send(t->fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return sent;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            t->noteEnd(sent, errno);
            return sent;
        }
        if (errno != EINTR && !t->waitFor(POLLOUT)) {
            errno = EAGAIN;
            return -1;
        }
    }
}

ssize_t transportPull(gnutls_transport_ptr_t context, void *data, size_t size)
{
    auto *t = static_cast<Transport *>(context);
    for (;;) {
        if (t->deadline.expired()) {
            // GnuTLS turns this into GNUTLS_E_AGAIN, on which the caller must test the deadline
            // itself, or it would repeat the call forever.
            errno = EAGAIN;
            return -1;
        }
        const ssize_t received = ::recv(t->fd, data, size, MSG_DONTWAIT);
        if (received > 0) {
            t->heardFrom = true;
            return received;
        }
        if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            t->noteEnd(received, received == 0 ? 0 : errno);
            return received;
        }
        if (errno != EINTR && !t->waitFor(POLLIN)) {
            errno = EAGAIN;
            return -1;
        }
    }
}

int transportPullTimeout(gnutls_transport_ptr_t context, unsigned int ms)
{
    const auto *t = static_cast<const Transport *>(context);
    // poll takes an int, so larger values and the indefinite one are capped at INT_MAX; the
    // deadline still applies.
    const int cap = ms == GNUTLS_INDEFINITE_TIMEOUT || ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    for (;;) {
        pollfd p{t->fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, t->deadline.msLeft(cap));
        // 1 for data or an end to read, 0 when the time is up, -1 on failure.
        if (ready >= 0 || errno != EINTR)
            return ready > 0 ? 1 : ready;
    }
}

void useTransport(gnutls_session_t session, Transport &transport)
{
    // GnuTLS keeps the pointer, so transport must stay in place until the session's last read or
    // write.
    gnutls_transport_set_ptr(session, &transport);
    gnutls_transport_set_push_function(session, transportPush);
    gnutls_transport_set_pull_function(session, transportPull);
    // GnuTLS 3.7 asks it only where a handshake or record time-out is set, which this
    // client does not do; its manual wants it set beside a pull function of one's own, as
    // its default select()s on the transport pointer taken as a descriptor.
    gnutls_transport_set_pull_timeout_function(session, transportPullTimeout);
}

} // namespace nts
