#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int loopbackSocket(int type, uint16_t &port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd >= 0
        && (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

uint16_t closedPort()
{
    uint16_t port = 0;
    const int fd = loopbackSocket(SOCK_DGRAM, port);
    if (fd >= 0)
        ::close(fd);
    return port;
}
