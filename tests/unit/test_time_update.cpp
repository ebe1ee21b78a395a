// When a server update counts the network as missing.
#include "app/TimeUpdate.h"

#include <gtest/gtest.h>

namespace {

// Only a missing network makes an unattended run wait for it, for "nts://" entries as
// for plain ones: no route to the server is one (the sandbox has loopback only), a
// server that refuses is not.
TEST(UpdateFromServer, WaitsForTheNetworkOnlyWhenItIsMissing)
{
    struct Case {
        const char *server;
        bool networkMissing;
        const char *says;
    };
    for (const Case &c : {Case{"192.0.2.1", true, "Keine Netzwerkverbindung: Der Server 192.0.2.1 ist nicht erreichbar."},
                          Case{"nts://192.0.2.1", true,
                               "Keine Netzwerkverbindung: Der Server nts://192.0.2.1 ist nicht erreichbar."},
                          Case{"nts://127.0.0.1:1", false, "abgewiesen oder nicht beantwortet"}}) {
        SCOPED_TRACE(c.server);
        const UpdateResult result = updateClock(TimeSource::Server, QString::fromLatin1(c.server), false);
        EXPECT_FALSE(result.clockSet);
        EXPECT_EQ(result.networkMissing, c.networkMissing);
        EXPECT_TRUE(result.message.contains(QString::fromUtf8(c.says))) << result.message.toStdString();
    }
}

} // namespace
