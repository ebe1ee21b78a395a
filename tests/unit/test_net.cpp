// The network pieces every client shares: here, the port of a service.
#include "sntp/Net.h"
#include "sntp/SNTPsend.h"
#include "support/FakeNtpServer.h"
#include "support/Namespace.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mount.h>

namespace {

// Without /etc/services "ntp" is still port 123 (a bare container, a minimal system).
TEST(SntpClient, FindsTheNtpPortWithoutAServicesDatabase)
{
    ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
    ASSERT_EQ(::mount("/dev/null", "/etc/services", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(net::servicePort("ntp"), 123);
    EXPECT_EQ(net::servicePort("domain"), 0); // only NTP has a built-in port
    FakeNtpServer server(123);
    server.setReply(FakeNtpServer::packet(0xC29C2440u, 0x80000000u));
    TSNTPSend client;
    client.ServerHost = QStringLiteral("127.0.0.1");
    client.TimeoutMs = 3000;
    EXPECT_TRUE(client.QueryServer());
    ::umount("/etc/services");
}

} // namespace
