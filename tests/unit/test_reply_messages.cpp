// What the user is told when a server's reply holds no time that may be used, or
// when the server cannot be reached at all, for plain SNTP and NTS alike.
#include "app/ReplyMessages.h"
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

TEST(NoNetworkMessage, NamesTheServer)
{
    EXPECT_EQ(noNetworkMessage(QStringLiteral("nts://ntp.example")),
              QStringLiteral("Keine Netzwerkverbindung: Der Server nts://ntp.example ist nicht erreichbar.\rBitte "
                             "stellen Sie eine Verbindung zum Netzwerk her und versuchen Sie es erneut."));
}

// Whatever a server puts into its text, a message shows it one way: in quotes, only
// printable ASCII, at most 64 characters, never read for placeholders.
TEST(QuotedServerText, PrintableAndBounded)
{
    struct Case {
        const char *name;
        QString text;
        QString shown;
    };
    const Case cases[] = {
        {"name", QStringLiteral("ntp.example"), QStringLiteral("\"ntp.example\"")},
        {"empty", QString(), QStringLiteral("\"\"")},
        {"placeholders", QStringLiteral("%1%2%L1"), QStringLiteral("\"%1%2%L1\"")},
        {"quote and controls", QStringLiteral("a\"b\r\nc\td\x7f"), QStringLiteral("\"a?b??c?d?\"")},
        {"beyond ASCII", QString::fromUtf8("zeit.\xc3\xbc\xe2\x80\xae"), QStringLiteral("\"zeit.??\"")},
        {"exactly the most", QString(64, QLatin1Char('n')), QLatin1Char('"') + QString(64, QLatin1Char('n')) + QLatin1Char('"')},
        {"one more", QString(65, QLatin1Char('n')),
         QLatin1Char('"') + QString(64, QLatin1Char('n')) + QStringLiteral("...\"")},
        {"255 bytes", QString(255, QLatin1Char('%')), QLatin1Char('"') + QString(64, QLatin1Char('%')) + QStringLiteral("...\"")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quotedServerText(c.text), c.shown);
    }
    // A kiss code full of placeholders stays as sent.
    EXPECT_EQ(unusableReply(checkNtpReply(packetOf(FakeNtpServer::kiss("%1%2"))), QStringLiteral("a%1")),
              QStringLiteral("Der Server a%1 hat keine Zeit gesendet (Kiss-o'-Death \"%1%2\").\rBitte versuchen Sie es "
                             "später erneut oder wählen Sie einen anderen Server."));
}

} // namespace
