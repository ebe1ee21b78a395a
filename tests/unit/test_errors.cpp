// The text of an error that no one handled where it arose.
#include "platform/Errors.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorsTest, UncaughtTextGetsAFullStopOnlyAfterCharactersAboveIt)
{
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"In quorvel.ini kann nicht geschrieben werden", "In quorvel.ini kann nicht geschrieben werden."},
        {"Fertig.", "Fertig."},
        {"Was?", "Was?."}, // '?' sorts above '.'
        {"Ende!", "Ende!"}, // '!' sorts below '.'
        {"Zahl 5", "Zahl 5."},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(uncaughtText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

} // namespace
