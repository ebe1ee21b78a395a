// The switches of the command line.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace {

// A switch must equal the first or second argument exactly. For x, y, /a the switch stands third,
// so both flags stay false, while /as fails because a prefix does not count.
TEST(CommandLineTest, SwitchesCountOnlyAsWholeFirstOrSecondArgument)
{
    struct Case {
        QStringList args;
        bool unattended;
        bool noSplash;
    };
    const Case cases[] = {
        {{}, false, false},
        {{"/a"}, true, false},
        {{"/s"}, false, true},
        {{"/a", "/s"}, true, true},
        {{"/s", "/a"}, true, true},
        {{"x", "/a"}, true, false},
        {{"x", "y", "/a"}, false, false}, // third argument is ignored
        {{"/A"}, false, false},           // case-sensitive
        {{"/a "}, false, false},
        {{"-a"}, false, false},
        {{"/as"}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char('|')).toStdString());
        // Both flags are checked in each case, so one switch setting the other would show up too.
        const Switches s = parseSwitches(c.args);
        EXPECT_EQ(s.unattended, c.unattended);
        EXPECT_EQ(s.noSplash, c.noSplash);
    }
}

// Unlike /a and /s, these two are not looked for in second place: after /a, --version leaves the
// flag false.
TEST(CommandLineTest, VersionAndHelpOnlyAsTheWholeFirstArgument)
{
    EXPECT_TRUE(parseSwitches({"--version"}).version);
    EXPECT_TRUE(parseSwitches({"--help", "/a"}).help);
    EXPECT_FALSE(parseSwitches({"/a", "--version"}).version);
    EXPECT_FALSE(parseSwitches({"--Version"}).version);
    EXPECT_FALSE(parseSwitches({"-h"}).help);
    EXPECT_TRUE(parseSwitches({"--help", "/a"}).unattended); // the other switches are read as ever
}

} // namespace
