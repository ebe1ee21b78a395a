// Server-list entries split into scheme, host and port.
#include "sntp/ServerEntry.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

// One row of the table: text goes through parseServerEntry, and the remaining columns say what
// must come back. An empty service means that no port was typed. For a row whose valid is false,
// nis and the two strings are not compared, so their values carry no meaning there.
struct EntryCase {
    const char *text;
    bool valid;
    bool nts;
    const char *host;
    const char *service;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EntryCase. The quotes keep a leading blank or an empty entry visible in a failure.
void PrintTo(const EntryCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class ServerEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ServerEntryTest, SplitsSchemeHostAndPort)
{
    const EntryCase &c = GetParam();
    const ServerEntry entry = parseServerEntry(QString::fromUtf8(c.text));
    EXPECT_EQ(entry.valid, c.valid);
    // For a refused entry the test stops here: host and service are compared just for entries that
    // hold.
    if (!c.valid)
        return;
    EXPECT_EQ(entry.nts, c.nts);
    EXPECT_EQ(entry.host, QString::fromUtf8(c.host));
    EXPECT_EQ(entry.service, QString::fromUtf8(c.service));
}

// Several colons without brackets make the whole text a host, so "2001:db8::1" has no port;
// "[2001:db8::1]:123" needs the brackets to carry one.
const EntryCase kEntries[] = {
    {"pool.ntp.org", true, false, "pool.ntp.org", ""},
    {"ptbtime1.ptb.de:123", true, false, "ptbtime1.ptb.de", "123"},
    {"192.0.2.7", true, false, "192.0.2.7", ""},
    {"192.0.2.7:1123", true, false, "192.0.2.7", "1123"},
    {"2001:db8::1", true, false, "2001:db8::1", ""},
    {"::1", true, false, "::1", ""},
    {"[2001:db8::1]", true, false, "2001:db8::1", ""},
    {"[2001:db8::1]:123", true, false, "2001:db8::1", "123"},
    {"nts://ptbtime1.ptb.de", true, true, "ptbtime1.ptb.de", ""},
    {"NTS://time.example:4461", true, true, "time.example", "4461"},
    {"nts://[::1]:4460", true, true, "::1", "4460"},
    {"nts://2001:db8::5", true, true, "2001:db8::5", ""},
    // Blanks belong to the name as typed; the resolver decides.
    {" pool.ntp.org", true, false, " pool.ntp.org", ""},
    {"", false, false, "", ""},
    {"nts://", false, false, "", ""},
    {"host:", false, false, "", ""},
    {"host:0", false, false, "", ""},
    {"host:65536", false, false, "", ""},
    {"host:12a", false, false, "", ""},
    {"host:+123", false, false, "", ""},
    {"[2001:db8::1", false, false, "", ""},
    {"[]:123", false, false, "", ""},
    {"[::1]123", false, false, "", ""},
    {":123", false, false, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Entries, ServerEntryTest, ::testing::ValuesIn(kEntries));

// A port that cannot be is told apart from an entry that names no server, so that the
// message can say which.
TEST(ServerEntryPort, ABadPortIsToldApartFromAMalformedEntry)
{
    // 0 and 65536 lie just outside the range 1 to 65535, whose two ends stand in the second list.
    for (const char *text : {"host:0", "host:", "host:65536", "host:99999", "host:12a", "host:+123", "nts://host:0",
                             "nts://host:99999", "[::1]:0", "[2001:db8::1]:", "nts://[::1]:123456"}) {
        SCOPED_TRACE(text);
        const ServerEntry entry = parseServerEntry(QString::fromUtf8(text));
        EXPECT_FALSE(entry.valid);
        EXPECT_TRUE(entry.badPort);
    }
    // Malformed and good entries are mixed here, so a false badPort alone does not mean that the
    // entry is valid.
    for (const char *text : {"", "nts://", "[2001:db8::1", "[]:123", "[::1]123", ":123", "host", "host:1", "host:65535",
                             "nts://[::1]:4460", "2001:db8::1"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseServerEntry(QString::fromUtf8(text)).badPort);
    }
}

TEST(ServerEntryDefaults, EachSchemeHasItsPort)
{
    // Without a typed port, plain entries give a service name, which still has to be looked up,
    // while NTS entries give a number.
    EXPECT_EQ(parseServerEntry(QStringLiteral("a.example")).serviceOrDefault(), QStringLiteral("ntp"));
    EXPECT_EQ(parseServerEntry(QStringLiteral("nts://a.example")).serviceOrDefault(), QStringLiteral("4460"));
    EXPECT_EQ(parseServerEntry(QStringLiteral("nts://a.example:99")).serviceOrDefault(), QStringLiteral("99"));
}

} // namespace
