/*
 * Runs a UDP responder on one background thread and builds the NTP packets it sends. The
 * constructor binds two sockets and then starts the thread; run() polls the first, records each
 * datagram under m_mutex, copies the answers set at that moment and sends them, using the second
 * socket for answers that must come from another port. Test threads change the answers and read
 * the records under the same mutex, and m_changed wakes those waiting for a request or its
 * answers. Receiving and answering share the thread, so a delayed answer also holds up the
 * requests behind it.
 */
#include "support/FakeNtpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The caller owns the returned socket and must close it; when this throws, no descriptor is left
// open.
int bindLoopback(const char *address, uint16_t port, uint16_t &boundPort)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    // Both references view the same storage, so the family written through either one is what
    // storage.ss_family reads later.
    auto &v4 = reinterpret_cast<sockaddr_in &>(storage);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(storage);
    if (::inet_pton(AF_INET, address, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        length = sizeof v4;
    } else if (::inet_pton(AF_INET6, address, &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        length = sizeof v6;
    } else {
        throw std::runtime_error(std::string("FakeNtpServer: not an address: ") + address);
    }
    const int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        throw std::runtime_error(std::string("FakeNtpServer: socket: ") + std::strerror(errno));
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&storage), length) != 0) {
        // close() may overwrite errno, so the reason bind failed is kept first.
        const int err = errno;
        ::close(fd);
        throw std::runtime_error(std::string("FakeNtpServer: bind ") + address + " port " + std::to_string(port)
                                 + ": " + std::strerror(err));
    }
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length);
    // With port 0 the kernel picks the port, so the number is taken from the socket's own address,
    // not from the argument.
    boundPort = ntohs(storage.ss_family == AF_INET6 ? v6.sin6_port : v4.sin_port);
    return fd;
}

uint16_t portOf(const sockaddr_storage &from)
{
    return ntohs(from.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 &>(from).sin6_port
                                            : reinterpret_cast<const sockaddr_in &>(from).sin_port);
}

// Big-endian whatever the host's byte order: 0x7F000001 is stored as 7F 00 00 01.
void putWord(QByteArray &bytes, int offset, uint32_t value)
{
    bytes[offset] = static_cast<char>(value >> 24);
    bytes[offset + 1] = static_cast<char>(value >> 16);
    bytes[offset + 2] = static_cast<char>(value >> 8);
    bytes[offset + 3] = static_cast<char>(value);
}

} // namespace

FakeNtpServer::FakeNtpServer(uint16_t port, const char *address)
{
    m_fd = bindLoopback(address, port, m_port);
    // A constructor that throws gets no destructor call, so the first socket has to be closed
    // here.
    try {
        m_otherFd = bindLoopback(address, 0, m_otherPort);
    } catch (...) {
        ::close(m_fd);
        throw;
    }
    // Started last, because run() uses the sockets at once.
    m_thread = std::thread([this] { run(); });
}

FakeNtpServer::~FakeNtpServer()
{
    // The thread must have ended before the sockets close, or it could poll or send on a closed
    // descriptor.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_fd);
    ::close(m_otherFd);
}

void FakeNtpServer::setAnswers(std::vector<Answer> answers)
{
    std::lock_guard lock(m_mutex);
    // Without this an empty list would still be answered with the current time. A request already
    // being answered keeps its copy of the old list.
    m_currentTime = false;
    m_answers = std::move(answers);
}

void FakeNtpServer::answerWithCurrentTime()
{
    std::lock_guard lock(m_mutex);
    m_currentTime = true;
    m_answers.clear();
}

std::vector<FakeNtpServer::Received> FakeNtpServer::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

size_t FakeNtpServer::receivedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_received.size();
}

bool FakeNtpServer::waitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received.size() >= count; });
}

// True at once when nothing has arrived yet, so a test that has just sent a request should call
// waitForRequests first.
bool FakeNtpServer::waitUntilAnswered(int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_handled == m_received.size(); });
}

uint32_t FakeNtpServer::ntpSeconds(const QDateTime &utc)
{
    // The constant is the seconds from 1900 to 1970, and the cast keeps the low 32 bits: Unix time
    // 2085978496 gives 4294967296, which becomes 0.
    return static_cast<uint32_t>(utc.toSecsSinceEpoch() + 2208988800LL);
}

// The origin, bytes 24 to 31, stays zero here; sendAnswers fills it in from the request.
QByteArray FakeNtpServer::packet(uint32_t seconds, uint32_t fraction)
{
    QByteArray bytes(48, '\0');
    bytes[0] = 0x24;                    // no leap warning, version 4, server mode
    bytes[1] = 2;                       // stratum
    bytes[3] = static_cast<char>(-20);  // precision about a microsecond
    putWord(bytes, 12, 0x7F000001);     // reference id
    putWord(bytes, 16, seconds);        // reference timestamp
    putWord(bytes, 32, seconds);        // receive timestamp
    putWord(bytes, 36, fraction);
    putWord(bytes, 40, seconds);        // transmit timestamp
    putWord(bytes, 44, fraction);
    return bytes;
}

QByteArray FakeNtpServer::packetAt(const QDateTime &utc)
{
    // The second remainder brings times before 1970 into 0 to 999: -1 ms becomes 999.
    const uint64_t ms = static_cast<uint64_t>(utc.toMSecsSinceEpoch() % 1000 + 1000) % 1000;
    // Rounded up, so that cutting back to whole milliseconds gives ms again.
    const uint32_t fraction = static_cast<uint32_t>(((ms << 32) + 999) / 1000);
    // For ms = 1 the fraction is 4294968; rounded down to 4294967 it would cut back to 0 ms.
    return packet(ntpSeconds(utc), fraction);
}

// Reads four characters of code without looking for its end, so it must hold at least four.
QByteArray FakeNtpServer::kiss(const char *code)
{
    QByteArray bytes = packetAt(QDateTime::currentDateTimeUtc());
    bytes[0] = static_cast<char>(0xE4); // alarm: not synchronised, version 4, server mode
    bytes[1] = 0;
    for (int i = 0; i < 4; ++i)
        bytes[12 + i] = code[i];
    return bytes;
}

// Sleeps in slices of at most 10 ms, so that the destructor need not wait out a long delay; false
// means stopped early.
bool FakeNtpServer::sleepUnlessStopped(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_stop) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
    }
    return false;
}

void FakeNtpServer::sendAnswers(const std::vector<Answer> &answers, const QByteArray &request,
                                const sockaddr_storage &to, socklen_t toLength)
{
    for (const Answer &answer : answers) {
        // Delays add up: 100 and then 50 send the second answer about 150 ms after the request. A
        // stop drops the remaining answers.
        if (answer.delayMs > 0 && !sleepUnlessStopped(answer.delayMs))
            return;
        QByteArray bytes = answer.bytes;
        // A reply under 32 bytes has no room for the origin and a request under 48 no whole
        // transmit time; such a reply goes out unchanged.
        if (answer.echoOrigin && bytes.size() >= 32 && request.size() >= 48) {
            bytes.replace(24, 8, request.mid(40, 8));
            if (answer.flipOriginByte >= 0 && answer.flipOriginByte < 8)
                bytes[24 + answer.flipOriginByte] = static_cast<char>(bytes[24 + answer.flipOriginByte] ^ 0x01);
        }
        ::sendto(answer.fromOtherPort ? m_otherFd : m_fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0,
                 reinterpret_cast<const sockaddr *>(&to), toLength);
    }
}

void FakeNtpServer::run()
{
    std::vector<char> buffer(65536);
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        // The 20 ms limit is what lets the loop notice m_stop while no request comes.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        // MSG_DONTWAIT because a datagram poll reported may be gone by now, and a blocking read
        // would then keep the destructor waiting in join().
        const ssize_t r = ::recvfrom(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&from), &len);
        if (r < 0)
            continue;
        const QByteArray request(buffer.data(), static_cast<qsizetype>(r));
        std::vector<Answer> answers;
        {
            // The answers are copied so that the mutex is free during their delays, and tests can
            // read or change things meanwhile.
            std::lock_guard lock(m_mutex);
            m_received.push_back({request, portOf(from)});
            answers = m_currentTime ? std::vector<Answer>{Answer{packetAt(QDateTime::currentDateTimeUtc())}}
                                    : m_answers;
        }
        m_changed.notify_all();
        sendAnswers(answers, request, from, len);
        {
            // Counted even when there was nothing to send, since waitUntilAnswered compares this
            // with the number of requests received.
            std::lock_guard lock(m_mutex);
            ++m_handled;
        }
        m_changed.notify_all();
    }
}
