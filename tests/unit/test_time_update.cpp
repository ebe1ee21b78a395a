// What the update makes of a server's reply and of the stored settings, without a network.
#include "app/ReplyMessages.h"
#include "app/TimeUpdate.h"
#include "settings/IniFile.h"
#include "sntp/NtpCheck.h"
#include "sntp/SNTPsend.h"
#include "support/FakeNtpServer.h"

#include <QDateTime>
#include <QTimeZone>
#include <cstring>
#include <gtest/gtest.h>

namespace {

NtpPacket packetOf(const QByteArray &bytes)
{
    NtpPacket p{};
    std::memcpy(&p, bytes.constData(), sizeof p);
    return p;
}

// A reply that answers our request may still not be the time: a Kiss-o'-Death, an
// unsynchronised server or a zero transmit time is refused with the server's name
// and, for a kiss, its code in words.
struct ReplyCase {
    const char *name;
    QByteArray reply;
    QString message; // empty: the reply is used
    friend void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }
};

class ReplyCheck : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyCheck, RefusesWhatCannotBeTheTime)
{
    EXPECT_EQ(unusableReply(checkNtpReply(packetOf(GetParam().reply)), QStringLiteral("ntp.example")),
              GetParam().message);
}

QByteArray withByte(QByteArray bytes, int index, char value)
{
    bytes[index] = value;
    return bytes;
}

const QByteArray kNow = FakeNtpServer::packetAt(QDateTime::currentDateTimeUtc());
// The day this program was built, as the messages give it.
const QString kBuilt = QDateTime::fromSecsSinceEpoch(buildTimeUnixSeconds(), QTimeZone::utc())
                           .toString(QStringLiteral("dd.MM.yyyy"));
const QString kUnsynchronised = QStringLiteral("Der Server ntp.example ist selbst nicht synchronisiert; seine Uhrzeit "
                                               "ist nicht verlässlich.\rBitte wählen Sie einen anderen Server.");

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyCheck,
    ::testing::Values(
        ReplyCase{"Rate", FakeNtpServer::kiss("RATE"),
                  QStringLiteral("Der Server ntp.example hat keine Zeit gesendet: Dieser Computer fragt zu oft "
                                 "(Kiss-o'-Death \"RATE\").\rBitte warten Sie einige Minuten, bevor Sie es erneut "
                                 "versuchen.")},
        ReplyCase{"Deny", FakeNtpServer::kiss("DENY"),
                  QStringLiteral("Der Server ntp.example hat die Zeitabfrage verweigert (Kiss-o'-Death \"DENY\").\r"
                                 "Bitte wählen Sie einen anderen Server.")},
        ReplyCase{"Restricted", FakeNtpServer::kiss("RSTR"),
                  QStringLiteral("Der Server ntp.example hat die Zeitabfrage verweigert (Kiss-o'-Death \"RSTR\").\r"
                                 "Bitte wählen Sie einen anderen Server.")},
        ReplyCase{"Init", FakeNtpServer::kiss("INIT"),
                  QStringLiteral("Der Server ntp.example ist noch nicht synchronisiert und hat keine Zeit gesendet "
                                 "(Kiss-o'-Death \"INIT\").\rBitte versuchen Sie es in einigen Minuten erneut oder "
                                 "wählen Sie einen anderen Server.")},
        ReplyCase{"Step", FakeNtpServer::kiss("STEP"),
                  QStringLiteral("Der Server ntp.example ist noch nicht synchronisiert und hat keine Zeit gesendet "
                                 "(Kiss-o'-Death \"STEP\").\rBitte versuchen Sie es in einigen Minuten erneut oder "
                                 "wählen Sie einen anderen Server.")},
        ReplyCase{"OtherCode", FakeNtpServer::kiss("X\"\x01Z"),
                  QStringLiteral("Der Server ntp.example hat keine Zeit gesendet (Kiss-o'-Death \"X??Z\").\r"
                                 "Bitte versuchen Sie es später erneut oder wählen Sie einen anderen Server.")},
        ReplyCase{"ZeroTransmitTime", FakeNtpServer::packet(0, 0),
                  QStringLiteral("Der Server ntp.example hat keine gültige Zeit gesendet (Sendezeit 0, der 1. Januar "
                                 "1900).\rBitte wählen Sie einen anderen Server.")},
        // A server that says it does not know the time must not set the clock.
        ReplyCase{"Unsynchronised", withByte(kNow, 0, static_cast<char>(0xE4)), kUnsynchronised},
        ReplyCase{"Stratum16", withByte(kNow, 1, 16), kUnsynchronised},
        // The server's time and the build's day: what the user needs to judge it.
        ReplyCase{"BeforeTheBuild", FakeNtpServer::packet(0x80000000u, 0),
                  QStringLiteral("Der Server ntp.example hat eine Zeit gesendet, die nicht stimmen kann: 20.01.1968 "
                                 "03:14:08 UTC liegt vor dem Tag, an dem dieses Programm erstellt wurde (%1).\r"
                                 "Bitte wählen Sie einen anderen Server.")
                      .arg(kBuilt)},
        ReplyCase{"ZeroFraction", FakeNtpServer::packet(4044384000u /* 2028-02-29 */, 0), QString()},
        ReplyCase{"Ordinary", kNow, QString()}),
    [](const auto &info) { return std::string(info.param.name); });

// What an unattended run asks comes from the stored settings alone.
struct RequestCase {
    const char *name;
    QByteArray ini;
    TimeSource source;
    QString address;
    friend void PrintTo(const RequestCase &c, std::ostream *os) { *os << c.name; }
};

class StoredRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(StoredRequest, IsTheStoredSourceAndItsFirstEntry)
{
    const UnattendedRequest request = unattendedRequest(IniData(GetParam().ini));
    EXPECT_EQ(request.source, GetParam().source);
    EXPECT_EQ(request.address, GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StoredRequest,
    ::testing::Values(
        RequestCase{"NoFile", "", TimeSource::Server, QStringLiteral("pool.ntp.org")},
        RequestCase{"Server", "[Einstellungen]\nsn=1\nln=0\n[snlist]\nnr=2\nnr1=[2001:db8::1]:123\nnr2=b\n",
                    TimeSource::Server, QStringLiteral("[2001:db8::1]:123")},
        RequestCase{"EmptyServerList", "[Einstellungen]\nsn=1\nln=0\n[snlist]\nnr=0\n", TimeSource::Server,
                    QStringLiteral("pool.ntp.org")},
        RequestCase{"EmptyFirstServer", "[snlist]\nnr=1\nnr1=\n", TimeSource::Server, QString()},
        RequestCase{"Computer", "[Einstellungen]\nsn=0\nln=1\n[lnlist]\nnr=1\nnr1=PC\n", TimeSource::Computer,
                    QStringLiteral("PC")},
        RequestCase{"BothSetIsTheComputer", "[Einstellungen]\nsn=1\nln=1\n[snlist]\nnr=1\nnr1=a\n[lnlist]\nnr=1\nnr1=PC\n",
                    TimeSource::Computer, QStringLiteral("PC")},
        RequestCase{"ComputerWithoutList", "[Einstellungen]\nsn=0\nln=1\n", TimeSource::Computer, QString()},
        RequestCase{"Neither", "[Einstellungen]\nsn=0\nln=0\n", TimeSource::None, QString()}),
    [](const auto &info) { return std::string(info.param.name); });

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
