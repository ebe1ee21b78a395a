// What a failed NTS update tells the user, for every failure: the server as the
// entry was written, and the facts the failure carries.
#include "app/NtsMessages.h"

#include <gtest/gtest.h>
#include <netdb.h>

namespace {

// Compares the complete German text shown for a failed NTS update with the expected wording, for
// outcomes built by hand without any network. Each builder starts from a bare failure and fills in
// the facts that failure needs, such as a lookup code, a port or a file mode. The first suite runs
// a table of these outcomes through the message function with one fixed entry and key-exchange
// port. The second test feeds it names and entries full of percent signs, to show that inserted
// text comes out as it went in and that long names are cut.
const QString kServer = QStringLiteral("nts://time.example:4461");
// Passed separately from the entry, as the message function takes the key-exchange port as its own
// argument. It must agree with the port in the entry above, because texts such as the one for a
// blocked TCP port print both.
const QString kPort = QStringLiteral("4461");

// The base of the other builders. Everything but the failure keeps its default, so a message that
// needs more facts has to get them from one of the builders below.
QueryOutcome outcome(QueryFailure failure)
{
    QueryOutcome o;
    o.failure = failure;
    return o;
}

// The code is one of getaddrinfo's EAI values. With no server name the lookup that failed is that
// of the entry itself; with one it is the name the server pointed to, and the message then quotes
// both.
QueryOutcome lookup(QueryFailure failure, int eaiCode, const QString &ntpServer = {})
{
    QueryOutcome o = outcome(failure);
    o.lookupError = eaiCode;
    o.ntpServer = ntpServer;
    return o;
}

// The number is printed as it is: code 2 becomes "(Fehler 2)".
QueryOutcome refusedCode(int code)
{
    QueryOutcome o = outcome(QueryFailure::KeRefused);
    o.errorCode = code;
    return o;
}

// An empty server name means the server kept its own address and named just a port, so QString()
// with port 7 reads "seine eigene Adresse (Port 7)" and no quoted name. The address kind matters
// for the refusal of a local address, where it chooses between the text on this computer and the
// one on private networks; the port and zone cases leave it at Global.
QueryOutcome redirect(NtsRedirectRefusal why, const QString &ntpServer, int port,
                      NtsAddressKind kind = NtsAddressKind::Global)
{
    QueryOutcome o = outcome(QueryFailure::NtpServerRefused);
    o.redirect = why;
    o.redirectKind = kind;
    o.ntpServer = ntpServer;
    o.ntpPort = port;
    return o;
}

// This is the UDP port of the time request, not the key-exchange port. The case uses 4123 beside
// 4461, so mixing up the two would show in the firewall advice.
QueryOutcome noAnswer(int port)
{
    QueryOutcome o = outcome(QueryFailure::NoAnswer);
    o.ntpPort = port;
    return o;
}

// The verdict chooses the sentence and the kiss code is quoted in it: KissDenied with "DENY" says
// the query was denied, while KissOther says that no time was sent.
QueryOutcome unusable(NtpVerdict verdict, const char *kissCode = "")
{
    QueryOutcome o = outcome(QueryFailure::ReplyUnusable);
    o.replyCheck.verdict = verdict;
    o.replyCheck.kissCode = kissCode;
    return o;
}

// What the detail holds depends on the failure: the path of the file when the module is missing or
// belongs to another build, but a reason such as "cut short" when it is broken.
QueryOutcome module(QueryFailure failure, const QString &detail)
{
    QueryOutcome o = outcome(failure);
    o.detail = detail;
    return o;
}

// Both numbers appear in the text, so the order of the arguments counts: with 1001 and 0 the
// module belongs to user 1001 and the program to user 0. Different values make a swap visible.
QueryOutcome foreignModule(unsigned moduleOwner, unsigned programOwner)
{
    QueryOutcome o = module(QueryFailure::ModuleForeignOwner, QStringLiteral("/opt/quorvel-nts.so"));
    o.moduleOwner = moduleOwner;
    o.programOwner = programOwner;
    return o;
}

// The mode is an octal literal. In 0664 the bit 0020 lets the group write, and the message must
// show the mode in octal again with its leading zero, not as decimal 436.
QueryOutcome writableModule(unsigned mode)
{
    QueryOutcome o = module(QueryFailure::ModuleWritable, QStringLiteral("/opt/quorvel-nts.so"));
    o.moduleMode = mode;
    return o;
}

// The expected text is the whole message, not a fragment, so a change to one word or blank in the
// wording has to be made here too.
struct MessageCase {
    const char *name;
    QueryOutcome outcome;
    const char *text;
    // GoogleTest finds this friend through the argument's type. Without it a failed case would be
    // printed as a dump of the struct's raw bytes instead of its name.
    friend void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }
};

class NtsMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(NtsMessages, SayWhichStepFailedAndWhatToDo)
{
    // The expected literals contain umlauts and are read as UTF-8, so the source has to stay in
    // that encoding. The comparison also covers the \r that parts what happened from what follows
    // from it.
    EXPECT_EQ(ntsFailureMessage(GetParam().outcome, kServer, kPort), QString::fromUtf8(GetParam().text));
}

// The two lookups with EAI_AGAIN expect a fixed German phrase, not the system's wording, so they
// do not depend on the C library's language. A new message needs a row here with the facts it
// prints, and a name that is unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Failures, NtsMessages,
    ::testing::Values(
        MessageCase{"NameNotFound", outcome(QueryFailure::NameNotFound),
                    "Der Name des NTS-Servers nts://time.example:4461 wurde nicht gefunden.\rBitte vergewissern Sie "
                    "sich, dass die Adresse stimmt und eine Verbindung zum Internet besteht."},
        MessageCase{"ResolverNotAnswering", lookup(QueryFailure::NameLookupFailed, EAI_AGAIN),
                    "Der Name des NTS-Servers nts://time.example:4461 konnte nicht aufgelöst werden (der "
                    "Namensdienst antwortet nicht).\rBitte prüfen Sie die Verbindung zum Netzwerk und die "
                    "DNS-Einstellungen."},
        MessageCase{"NoNetwork", outcome(QueryFailure::NoNetwork),
                    "Keine Netzwerkverbindung: Der Server nts://time.example:4461 ist nicht erreichbar.\rBitte stellen "
                    "Sie eine Verbindung zum Netzwerk her und versuchen Sie es erneut."},
        MessageCase{"KeNoAnswer", outcome(QueryFailure::KeNoAnswer),
                    "Der Server nts://time.example:4461 hat den NTS-Schlüsselaustausch abgewiesen oder nicht "
                    "beantwortet.\rEntweder bietet er kein NTS an, oder der TCP-Port 4461 ist gesperrt."},
        MessageCase{"KeNotNtsKe", outcome(QueryFailure::KeNotNtsKe),
                    "Der Server nts://time.example:4461 spricht kein NTS-KE (TLS 1.3, ntske/1) auf dem TCP-Port "
                    "4461.\rVielleicht läuft dort ein anderer Dienst, oder der Server bietet kein NTS an. Bitte prüfen "
                    "Sie den Port oder wählen Sie einen anderen Server."},
        MessageCase{"CertUntrusted", outcome(QueryFailure::CertUntrusted),
                    "Das Zertifikat des Servers nts://time.example:4461 ist nicht vertrauenswürdig: Keine "
                    "Zertifizierungsstelle, der dieser Computer vertraut, hat es ausgestellt.\rDie Zeit wurde nicht "
                    "gestellt."},
        MessageCase{"CertWrongName", outcome(QueryFailure::CertWrongName),
                    "Das Zertifikat des Servers nts://time.example:4461 gilt für einen anderen Namen.\rBitte "
                    "vergewissern Sie sich, dass die Adresse stimmt. Die Zeit wurde nicht gestellt."},
        // Only a clock that is behind is sent to a plain server; an expired certificate is
        // what an old stolen key shows, and nobody is sent away from NTS for it.
        MessageCase{"CertNotYetValid", outcome(QueryFailure::CertNotYetValid),
                    "Das Zertifikat des Servers nts://time.example:4461 ist noch nicht gültig.\rVielleicht geht die "
                    "Uhr dieses Computers weit nach. Stellen Sie sie dann zuerst einmal nach einem gewöhnlichen "
                    "Server (ohne \"nts://\") und versuchen Sie es danach erneut."},
        MessageCase{"CertExpired", outcome(QueryFailure::CertExpired),
                    "Das Zertifikat des Servers nts://time.example:4461 ist abgelaufen.\rEin abgelaufenes Zertifikat "
                    "beweist nicht, dass der Server echt ist; die Zeit wurde nicht gestellt. Bitte wählen Sie einen "
                    "anderen Server. Geht die Uhr dieses Computers weit vor, stellen Sie sie von Hand richtig."},
        MessageCase{"CertNotForServers", outcome(QueryFailure::CertNotForServers),
                    "Das Zertifikat des Servers nts://time.example:4461 ist nicht für TLS-Server ausgestellt.\rEin "
                    "solches Zertifikat beweist nicht, dass der Server echt ist; die Zeit wurde nicht gestellt. Bitte "
                    "wählen Sie einen anderen Server."},
        MessageCase{"KeRefused", refusedCode(2),
                    "Der Server nts://time.example:4461 hat die NTS-Anfrage abgelehnt (Fehler 2).\rBitte versuchen "
                    "Sie es später erneut oder wählen Sie einen anderen Server."},
        MessageCase{"KeBadAnswer", outcome(QueryFailure::KeBadAnswer),
                    "Der Server nts://time.example:4461 hat auf den NTS-Schlüsselaustausch keine gültige Antwort "
                    "gegeben.\rBitte wählen Sie einen anderen Server."},
        MessageCase{"NoCookie", outcome(QueryFailure::NoCookie),
                    "Der Server nts://time.example:4461 hat beim NTS-Schlüsselaustausch kein Cookie geliefert.\rOhne "
                    "Cookie ist keine gesicherte Zeitanfrage möglich; bitte wählen Sie einen anderen Server."},
        MessageCase{"RedirectToThisComputer",
                    redirect(NtsRedirectRefusal::LocalAddress, QStringLiteral("127.0.0.1"), 123,
                             NtsAddressKind::ThisComputer),
                    "Der Server nts://time.example:4461 verweist für die Zeitanfrage auf \"127.0.0.1\" (Port 123), "
                    "dorthin fragt Quorvel nicht: eine Adresse dieses Computers; dorthin darf nur ein Server "
                    "verweisen, der selbst auf diesem Computer läuft.\rBitte wählen Sie einen anderen Server."},
        MessageCase{"RedirectIntoAPrivateNetwork",
                    redirect(NtsRedirectRefusal::LocalAddress, QStringLiteral("10.1.2.3"), 123,
                             NtsAddressKind::PrivateNetwork),
                    "Der Server nts://time.example:4461 verweist für die Zeitanfrage auf \"10.1.2.3\" (Port 123), "
                    "dorthin fragt Quorvel nicht: eine Adresse eines privaten Netzes (10.0.0.0/8, 172.16.0.0/12, "
                    "192.168.0.0/16 oder fc00::/7); dorthin darf nur ein Server verweisen, der selbst in einem "
                    "privaten Netz steht.\rBitte wählen Sie einen anderen Server."},
        MessageCase{"RedirectOfItsOwnAddressToAPort", redirect(NtsRedirectRefusal::Port, QString(), 7),
                    "Der Server nts://time.example:4461 verweist für die Zeitanfrage auf seine eigene Adresse "
                    "(Port 7), dorthin fragt Quorvel nicht: ein Port, der keinem Zeitdienst gehört (erlaubt sind 123 "
                    "und die Ports ab 1024).\rBitte wählen Sie einen anderen Server."},
        MessageCase{"RedirectWithAZone", redirect(NtsRedirectRefusal::ZoneIdentifier, QStringLiteral("fe80::1%lo"), 123),
                    "Der Server nts://time.example:4461 verweist für die Zeitanfrage auf \"fe80::1%lo\" (Port 123), "
                    "dorthin fragt Quorvel nicht: eine Adresse mit Zonenangabe, die nur auf einem Computer selbst "
                    "etwas bedeutet.\rBitte wählen Sie einen anderen Server."},
        MessageCase{"NtpNameNotFound", lookup(QueryFailure::NtpNameNotFound, EAI_AGAIN, QStringLiteral("ntp.example")),
                    "Der Server nts://time.example:4461 verweist für die Zeitanfrage auf \"ntp.example\", dessen Name "
                    "nicht aufgelöst werden konnte (der Namensdienst antwortet nicht).\rBitte wählen Sie einen "
                    "anderen Server."},
        MessageCase{"NoAnswer", noAnswer(4123),
                    "Der Server nts://time.example:4461 hat auf die gesicherte Zeitanfrage nicht geantwortet.\rBitte "
                    "vergewissern Sie sich, dass eine Firewall UDP-Port 4123 durchlässt."},
        MessageCase{"BadReply", outcome(QueryFailure::BadReply),
                    "Die Antwort des Servers nts://time.example:4461 hat die NTS-Echtheitsprüfung nicht bestanden: "
                    "Sie wurde unterwegs verändert oder stammt nicht vom Server.\rDie Zeit wurde nicht gestellt."},
        // The words every path uses for a reply that holds no usable time.
        MessageCase{"ReplyUnusable", unusable(NtpVerdict::KissDenied, "DENY"),
                    "Der Server nts://time.example:4461 hat die Zeitabfrage verweigert (Kiss-o'-Death \"DENY\").\r"
                    "Bitte wählen Sie einen anderen Server."},
        MessageCase{"CookieRejected", outcome(QueryFailure::CookieRejected),
                    "Der Server nts://time.example:4461 hat die gesicherte Zeitanfrage zweimal zurückgewiesen.\rBitte "
                    "versuchen Sie es später erneut oder wählen Sie einen anderen Server."},
        MessageCase{"CookieRejectedOnce", outcome(QueryFailure::CookieRejectedOnce),
                    "Der Server nts://time.example:4461 hat die gesicherte Zeitanfrage zurückgewiesen (NTS-NAK), und "
                    "für einen zweiten Schlüsselaustausch reichte die Zeit nicht.\rBitte versuchen Sie es später "
                    "erneut oder wählen Sie einen anderen Server."},
        MessageCase{"ModuleMissing", module(QueryFailure::ModuleMissing, QStringLiteral("/usr/lib/x/quorvel-nts.so")),
                    "Der Server nts://time.example:4461 kann nicht über NTS abgefragt werden: Das NTS-Modul von "
                    "Quorvel fehlt (/usr/lib/x/quorvel-nts.so).\rBitte installieren Sie Quorvel neu. Server ohne "
                    "\"nts://\" sind davon nicht betroffen."},
        MessageCase{"ModuleBroken", module(QueryFailure::ModuleBroken, QStringLiteral("cut short")),
                    "Der Server nts://time.example:4461 kann nicht über NTS abgefragt werden: Das NTS-Modul von "
                    "Quorvel ist beschädigt (cut short).\rBitte installieren Sie Quorvel neu. Server ohne \"nts://\" "
                    "sind davon nicht betroffen."},
        MessageCase{"ModuleOtherBuild", module(QueryFailure::ModuleOtherBuild, QStringLiteral("/opt/quorvel-nts.so")),
                    "Der Server nts://time.example:4461 kann nicht über NTS abgefragt werden: Das NTS-Modul "
                    "(/opt/quorvel-nts.so) gehört zu einer anderen Version von Quorvel.\rBitte beenden und starten Sie "
                    "Quorvel neu; hilft das nicht, installieren Sie Quorvel neu."},
        MessageCase{"ModuleForeignOwner", foreignModule(1001, 0),
                    "Der Server nts://time.example:4461 kann nicht über NTS abgefragt werden: Das NTS-Modul von "
                    "Quorvel (/opt/quorvel-nts.so) gehört dem Benutzer mit der Nummer 1001, weder root noch dem "
                    "Eigentümer des Programms (Nummer 0); Quorvel lädt es deshalb nicht.\rBitte installieren Sie "
                    "Quorvel neu. Server ohne \"nts://\" sind davon nicht betroffen."},
        MessageCase{"ModuleWritable", writableModule(0664),
                    "Der Server nts://time.example:4461 kann nicht über NTS abgefragt werden: Das NTS-Modul von "
                    "Quorvel (/opt/quorvel-nts.so) dürfen außer seinem Eigentümer auch andere Benutzer verändern "
                    "(Rechte 0664); Quorvel lädt es deshalb nicht.\rBitte nehmen Sie ihnen das Schreibrecht (chmod "
                    "go-w \"/opt/quorvel-nts.so\") oder installieren Sie Quorvel neu. Server ohne \"nts://\" sind "
                    "davon nicht betroffen."}),
    [](const auto &info) { return std::string(info.param.name); });

// What a server names goes into the message as it is shown, never read for
// placeholders: a name full of "%1", "%3" stays as it was, and the entry as written
// (which may hold "%" too) is not read again either. A name of the most a key
// exchange may send (255 bytes) is shown cut, so the message stays short.
TEST(NtsMessagesQuoting, ServerTextIsNeverReadForPlaceholders)
{
    // Both parts are traps. QString::arg called in a chain reads the text that earlier calls put
    // in, so the "%1" of the entry would be replaced by the next value, and "%2b", an escaped plus
    // sign, would lose its "%2" in the same way.
    const QString entry = QStringLiteral("nts://a%2b%1");
    // 15 characters, well below the length at which names are cut, so this one must come out
    // whole, including the doubled percent sign before the last digit.
    const QString placeholders = QStringLiteral("%1%2%3%4%5%9%%1");
    QString longName;
    // Adds four characters a round: 252 is still below 255, so the last round ends at 256 and the
    // truncation takes one off. The name then ends in a bare "%", one more thing a placeholder
    // reader could trip over.
    while (longName.size() < 255)
        longName += QStringLiteral("%1%3");
    longName.truncate(255);
    // The first 64 characters are kept, which is 16 times "%1%3", followed by three dots. The dots
    // stand inside the quotation marks, and the shown form comes to 69 characters.
    const QString longShown = QLatin1Char('"') + longName.left(64) + QStringLiteral("...\"");
    // The expected text is a QString here, not a literal as in the suite above, because two of the
    // cases put it together at run time.
    struct Case {
        const char *name;
        QueryOutcome outcome;
        QString text;
    };
    // The percent signs come in by several ways: the entry in each case, a redirect target, a name
    // that does not resolve, and a kiss code. The cases with just a number beside the entry show
    // that the entry is left alone even when something is inserted after it. For EAI_NONAME the
    // expected text asks gai_strerror itself, since that wording belongs to the C library and may
    // be translated; it is decoded from the local encoding to match.
    const Case cases[] = {
        {"refused redirect", redirect(NtsRedirectRefusal::ZoneIdentifier, placeholders, 123),
         QStringLiteral("Der Server nts://a%2b%1 verweist für die Zeitanfrage auf \"%1%2%3%4%5%9%%1\" (Port 123), "
                        "dorthin fragt Quorvel nicht: eine Adresse mit Zonenangabe, die nur auf einem Computer selbst "
                        "etwas bedeutet.\rBitte wählen Sie einen anderen Server.")},
        {"long refused redirect", redirect(NtsRedirectRefusal::ZoneIdentifier, longName, 4123),
         QStringLiteral("Der Server nts://a%2b%1 verweist für die Zeitanfrage auf ") + longShown
             + QStringLiteral(" (Port 4123), dorthin fragt Quorvel nicht: eine Adresse mit Zonenangabe, die nur auf "
                              "einem Computer selbst etwas bedeutet.\rBitte wählen Sie einen anderen Server.")},
        {"redirect that does not resolve", lookup(QueryFailure::NtpNameNotFound, EAI_NONAME, placeholders),
         QStringLiteral("Der Server nts://a%2b%1 verweist für die Zeitanfrage auf \"%1%2%3%4%5%9%%1\", dessen Name "
                        "nicht aufgelöst werden konnte (")
             + QString::fromLocal8Bit(gai_strerror(EAI_NONAME))
             + QStringLiteral(").\rBitte wählen Sie einen anderen Server.")},
        {"refusal code", refusedCode(7),
         QStringLiteral("Der Server nts://a%2b%1 hat die NTS-Anfrage abgelehnt (Fehler 7).\rBitte versuchen Sie es "
                        "später erneut oder wählen Sie einen anderen Server.")},
        {"no answer", noAnswer(123),
         QStringLiteral("Der Server nts://a%2b%1 hat auf die gesicherte Zeitanfrage nicht geantwortet.\rBitte "
                        "vergewissern Sie sich, dass eine Firewall UDP-Port 123 durchlässt.")},
        {"kiss code", unusable(NtpVerdict::KissOther, "%1%2"),
         QStringLiteral("Der Server nts://a%2b%1 hat keine Zeit gesendet (Kiss-o'-Death \"%1%2\").\rBitte versuchen "
                        "Sie es später erneut oder wählen Sie einen anderen Server.")},
    };
    for (const Case &c : cases) {
        // The loop checks several cases in one test, so the name is attached to the failures
        // inside it; otherwise they would all point to the same two lines.
        SCOPED_TRACE(c.name);
        // None of these texts mentions the key-exchange port, so the value passed here must not
        // turn up in the result.
        const QString text = ntsFailureMessage(c.outcome, entry, QStringLiteral("4460"));
        EXPECT_EQ(text, c.text);
        // Guards the cut independently of the wording. The long redirect comes to about 290
        // characters; with all 255 characters of the name it would be about 475 and fail here.
        EXPECT_LT(text.size(), 400);
    }
}

} // namespace
