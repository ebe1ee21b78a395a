// What a failed plain SNTP update tells the user: the window's message, and the
// reason in one line, which names the server where the message does not.
#include "app/SntpMessages.h"

#include <gtest/gtest.h>
#include <netdb.h>

namespace {

// Three of the failures below share this message, which names no server; their rows therefore
// expect a reason of its own. The '\r' separates the two lines of the message.
const char kNoConnection[] = "Es konnte keine Verbindung zum angegebenen Server hergestellt werden!\rBitte "
                             "vergewissern sie sich, dass die Adresse stimmt und eine Verbindung zum Internet besteht.";

// Builds the outcome by hand, so no query runs. The verdict matters to a ReplyUnusable outcome,
// and a resolver error is filled in just for NameLookupFailed; the other failures carry 0 there.
QueryOutcome outcome(QueryFailure failure, NtpVerdict verdict = NtpVerdict::Usable)
{
    QueryOutcome o;
    o.failure = failure;
    o.replyCheck.verdict = verdict;
    o.lookupError = failure == QueryFailure::NameLookupFailed ? EAI_AGAIN : 0;
    return o;
}

// One row: the outcome handed to sntpFailureText, and the two texts expected back. The name also
// becomes the test's name, so it must be unique and hold letters, digits or underscores.
struct MessageCase {
    const char *name;
    QueryOutcome outcome;
    const char *message;
    const char *reason; // empty: the message in one line
    friend void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }
};

class SntpMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(SntpMessages, MessageAndReason)
{
    const MessageCase &c = GetParam();
    // The entry is passed with its port, and the expected texts show it in that form, as
    // "ntp.example:123".
    const SntpFailureText text = sntpFailureText(c.outcome, QStringLiteral("ntp.example:123"));
    EXPECT_EQ(text.message, QString::fromUtf8(c.message));
    // With an empty reason column, the expected reason is the message with its '\r' turned into a
    // blank, so "A.\rB." becomes "A. B.".
    const QString reason = *c.reason ? QString::fromUtf8(c.reason) : QString::fromUtf8(c.message).replace('\r', ' ');
    EXPECT_EQ(text.reason, reason);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SntpMessages,
    ::testing::Values(
        MessageCase{"NameNotFound", outcome(QueryFailure::NameNotFound), kNoConnection,
                    "Der Servername \"ntp.example:123\" wurde nicht gefunden."},
        MessageCase{"ResolverNotAnswering", outcome(QueryFailure::NameLookupFailed),
                    "Der Servername \"ntp.example:123\" kann zurzeit nicht aufgelöst werden: Kein DNS-Server "
                    "antwortet.\rBitte prüfen Sie die Netzwerkverbindung und versuchen Sie es erneut.",
                    ""},
        MessageCase{"NoNetwork", outcome(QueryFailure::NoNetwork),
                    "Keine Netzwerkverbindung: Der Server ntp.example:123 ist nicht erreichbar.\rBitte stellen Sie "
                    "eine Verbindung zum Netzwerk her und versuchen Sie es erneut.",
                    ""},
        MessageCase{"NoAnswer", outcome(QueryFailure::NoAnswer), kNoConnection, "Keine Antwort vom Server ntp.example:123."},
        MessageCase{"BadReply", outcome(QueryFailure::BadReply), kNoConnection,
                    "Keine gültige Antwort vom Server ntp.example:123."},
        // The words every path uses for a reply that holds no usable time.
        MessageCase{"ReplyUnusable", outcome(QueryFailure::ReplyUnusable, NtpVerdict::Unsynchronised),
                    "Der Server ntp.example:123 ist selbst nicht synchronisiert; seine Uhrzeit ist nicht verlässlich.\r"
                    "Bitte wählen Sie einen anderen Server.",
                    ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The entry as written goes into every text as it stands, never read for placeholders.
TEST(SntpMessagesQuoting, EntryIsNeverReadForPlaceholders)
{
    // If the text were built by chained QString::arg calls, a later call would replace the %1
    // brought in by the entry.
    const QString server = QStringLiteral("%1%2%3.example");
    for (const QueryFailure failure : {QueryFailure::NameNotFound, QueryFailure::NameLookupFailed,
                                       QueryFailure::NoNetwork, QueryFailure::NoAnswer, QueryFailure::BadReply}) {
        SCOPED_TRACE(static_cast<int>(failure));
        const SntpFailureText text = sntpFailureText(outcome(failure), server);
        EXPECT_TRUE(text.reason.contains(server)) << text.reason.toStdString();
        // Exactly three percent signs means that the entry's own ones survived, that the entry
        // appears once, and that no unfilled placeholder of the template is left.
        EXPECT_EQ(text.reason.count(QLatin1Char('%')), 3) << text.reason.toStdString();
    }
}

} // namespace
