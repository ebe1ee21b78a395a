// The words of an update as a whole.
#include "app/UpdateMessages.h"

#include <gtest/gtest.h>

namespace {

// Compares whole texts, so a changed blank, break or full stop fails as well. Each message is
// built while the table is filled, and the loop only compares.
TEST(UpdateMessages, Texts)
{
    struct Case {
        const char *name;
        QString text;
        const char *expected;
    };
    // A "\r" separates the lines within a message. In the first case the two blanks before the
    // server are the sentence's own and the one the entry begins with.
    const Case cases[] = {
        // The server exactly as written, blanks and all.
        {"updated", updatedMessage(QStringLiteral(" ntp.example "), QStringLiteral("01.02.2026 03:04:05")),
         "Die Zeit wurde erfolgreich synchronisiert mit  ntp.example !\rAktuelle Zeit-Daten: 01.02.2026 03:04:05."},
        {"no server entered", noServerEntered(), "Bitte geben Sie eine gültige SNTP-/NTP Server-Adresse ein!"},
        {"no computer entered", noComputerEntered(), "Bitte geben Sie einen gültigen Computernamen ein!"},
        {"no source", noSourceSelected(), "Keine Zeitquelle ausgewählt."},
        {"no stored server", noStoredServer(),
         "Es ist keine gültige SNTP-/NTP Server-Adresse gespeichert!\rBitte starten Sie das Programm im Normal-Modus "
         "und speichern sie in der Server-Liste einen gültigen Server!"},
        {"no stored computer", noStoredComputer(),
         "Es ist kein gültiger Computername gespeichert!\rBitte starten Sie das Programm im Normal-Modus und speichern "
         "sie in der Server-Liste einen gültigen Computer!"},
        {"network waited", networkWaited(60), "Quorvel hat 60 Sekunden auf das Netzwerk gewartet."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The expected texts hold umlauts as UTF-8 bytes, so they must be decoded as such before
        // comparing.
        EXPECT_EQ(c.text, QString::fromUtf8(c.expected));
    }
}

TEST(UpdateMessages, OneLine)
{
    struct Case {
        const char *text;
        const char *line;
    };
    // "\r\n" counts as one break and gives one blank, not two. A lone "\r" still becomes a blank,
    // as nothing is trimmed.
    const Case cases[] = {
        {"a\rb", "a b"}, {"a\r\nb", "a b"}, {"a\nb\rc", "a b c"}, {"\r", " "}, {"plain", "plain"}, {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(oneLine(QString::fromUtf8(c.text)), QString::fromUtf8(c.line));
    }
}

} // namespace
