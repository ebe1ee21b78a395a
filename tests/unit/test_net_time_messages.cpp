// What a failed read of a network PC's time tells the user, for every failure.
#include "app/NetTimeMessages.h"

#include <gtest/gtest.h>

namespace {

// Each failure is built by hand as a ComputerTime, without running net, and the text made from it
// for the PC BUERO is compared in full. The failure picks the sentence, and the lines in netSaid
// follow it, each after a \r.
ComputerTime failed(NetTimeFailure failure, QStringList said = {}, int exitCode = 0)
{
    ComputerTime time;
    time.failure = failure;
    time.netSaid = said;
    time.exitCode = exitCode;
    return time;
}

TEST(NetTimeMessages, SayWhyAndQuoteWhatNetSaid)
{
    struct Case {
        const char *name;
        ComputerTime time;
        const char *text;
    };
    // The exit status is told only when net failed without printing anything: 255 appears in the
    // silent case, but the 1 beside "Error %1" does not. Unreadable output has no status to fall
    // back on, so silence is spelled out as "(keine Ausgabe)". The quoted %1 and %2 must not pass
    // through a later QString::arg call, which would put a value such as the PC's name in their
    // place.
    const Case cases[] = {
        {"not started", failed(NetTimeFailure::NotStarted),
         "Der Befehl \"net\" konnte nicht gestartet werden.\rInstallieren Sie das Paket samba-common-bin."},
        {"timed out", failed(NetTimeFailure::TimedOut),
         "Der Netzwerk-PC BUERO hat nicht innerhalb von 30 Sekunden geantwortet."},
        {"no network", failed(NetTimeFailure::NoNetwork, {QStringLiteral("NT_STATUS_NETWORK_UNREACHABLE")}),
         "Keine Netzwerkverbindung: Der Netzwerk-PC BUERO ist nicht erreichbar.\rBitte stellen Sie eine Verbindung "
         "zum Netzwerk her und versuchen Sie es erneut.\rNT_STATUS_NETWORK_UNREACHABLE"},
        {"failed in silence", failed(NetTimeFailure::Failed, {}, 255),
         "Die Zeit des Netzwerk-PCs BUERO konnte nicht gelesen werden (\"net\" endete mit dem Status 255)."},
        // What net printed stays as it was, placeholders and all.
        {"failed with words", failed(NetTimeFailure::Failed, {QStringLiteral("Error %1"), QStringLiteral("%2 more")}, 1),
         "Die Zeit des Netzwerk-PCs BUERO konnte nicht gelesen werden:\rError %1\r%2 more"},
        {"unreadable", failed(NetTimeFailure::Unreadable, {QStringLiteral("Usage:")}),
         "Der Befehl \"net\" lieferte für den Netzwerk-PC BUERO keine lesbare Zeit:\rUsage:"},
        {"unreadable and silent", failed(NetTimeFailure::Unreadable),
         "Der Befehl \"net\" lieferte für den Netzwerk-PC BUERO keine lesbare Zeit:\r(keine Ausgabe)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(computerTimeMessage(c.time, QStringLiteral("BUERO")), QString::fromUtf8(c.text));
    }
}

} // namespace
