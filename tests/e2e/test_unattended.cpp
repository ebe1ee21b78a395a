// The built program started with its switches, as cron or the autostart entry
// would start it: chronyd on 127.0.0.1 as the time server, the clock call
// recorded, a stand-in `net` recording its arguments.
#include "support/ProgramRun.h"
#include "support/Chrony.h"

#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

namespace {

const QByteArray kLoopbackServer = "[snlist]\nnr=1\nnr1=127.0.0.1\n";

const QString kNoServerText = QStringLiteral(
    "Fehler: Es ist keine gültige SNTP-/NTP Server-Adresse gespeichert!\n"
    "Bitte starten Sie das Programm im Normal-Modus und speichern sie in der Server-Liste einen gültigen Server!\n");
const QString kNoComputerText = QStringLiteral(
    "Fehler: Es ist kein gültiger Computername gespeichert!\n"
    "Bitte starten Sie das Programm im Normal-Modus und speichern sie in der Server-Liste einen gültigen Computer!\n");

// Cases carry their own test names.
const auto caseName = [](const auto &info) { return std::string(info.param.name); };

class Unattended : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(quorvel.isValid());
        ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
    }
    void startServer() { ASSERT_TRUE(chrony.start()) << chrony.errorString().toStdString(); }

    // The one recorded clock change lies within a second of the server's time,
    // which is this machine's clock while the program ran.
    void expectClockSetFromServer(const RunResult &r)
    {
        const std::vector<ClockCall> calls = quorvel.clockCalls();
        ASSERT_EQ(calls.size(), 1u) << r.describe();
        EXPECT_EQ(calls[0].clock, 0) << "CLOCK_REALTIME";
        EXPECT_GE(calls[0].unixMs(), r.startedUnixMs - 1000);
        EXPECT_LE(calls[0].unixMs(), r.endedUnixMs + 1000);
    }

    Chrony chrony;
    ProgramRun quorvel;
};

// "/a" with "/s" in either order: unattended update at once, then the end.
struct SwitchCase {
    const char *name;
    QStringList arguments;
    friend void PrintTo(const SwitchCase &c, std::ostream *os) { *os << c.name; }
};

class BothSwitches : public Unattended, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(BothSwitches, SetsTheClockFromTheStoredServerAndEnds)
{
    startServer();
    quorvel.writeIni(kLoopbackServer);
    const RunResult r = quorvel.run(GetParam().arguments);
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    expectClockSetFromServer(r);
    EXPECT_FALSE(quorvel.netArguments(0)) << "no net for the server source";
    // The close stores the source choice.
    EXPECT_EQ(quorvel.iniValue(QStringLiteral("Einstellungen"), QStringLiteral("sn")), QStringLiteral("1"));
    EXPECT_EQ(quorvel.iniValue(QStringLiteral("Einstellungen"), QStringLiteral("ln")), QStringLiteral("0"));
    EXPECT_EQ(quorvel.iniValue(QStringLiteral("snlist"), QStringLiteral("nr1")), QStringLiteral("127.0.0.1"));
}

INSTANTIATE_TEST_SUITE_P(Order, BothSwitches,
                         ::testing::Values(SwitchCase{"AS", {QStringLiteral("/a"), QStringLiteral("/s")}},
                                           SwitchCase{"SA", {QStringLiteral("/s"), QStringLiteral("/a")}}),
                         caseName);

TEST_F(Unattended, WithoutADisplayThereIsNoSplashToWaitFor)
{
    startServer();
    quorvel.writeIni(kLoopbackServer);
    const RunResult r = quorvel.run({QStringLiteral("/a")});
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    const std::vector<ClockCall> calls = quorvel.clockCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_LT(calls[0].unixMs() - r.startedUnixMs, 1000);
}

TEST_F(Unattended, WithoutSlashSTheUpdateWaitsForTheFadeInAndThePause)
{
    startServer();
    quorvel.writeIni(kLoopbackServer);
    quorvel.qpaPlatform = QStringLiteral("offscreen");
    const RunResult r = quorvel.run({QStringLiteral("/a")});
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    expectClockSetFromServer(r);
    const std::vector<ClockCall> calls = quorvel.clockCalls();
    ASSERT_EQ(calls.size(), 1u);
    // 51 fade steps of 10 ms, then a second's pause; the server's time is the time of the call.
    EXPECT_GE(calls[0].unixMs() - r.startedUnixMs, 1400);
}

TEST_F(Unattended, SlashAAsThirdArgumentIsANormalStart)
{
    startServer();
    quorvel.writeIni(kLoopbackServer);
    // Without a display a normal start can only say so.
    const RunResult headless = quorvel.run({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("/a")});
    ASSERT_TRUE(headless.endedByItself) << headless.describe();
    EXPECT_EQ(headless.exitCode, 1) << headless.describe();
    EXPECT_EQ(headless.standardError.count(QLatin1Char('\n')), 1) << headless.describe();
    EXPECT_TRUE(quorvel.clockCalls().empty());

    // With a (virtual) display it shows the main window and waits for the user.
    quorvel.qpaPlatform = QStringLiteral("offscreen");
    QProcess &process = quorvel.start({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("/a")});
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    // Longer than fade in, pause and fade out together.
    EXPECT_FALSE(process.waitForFinished(3500)) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.state(), QProcess::Running);
    EXPECT_TRUE(quorvel.clockCalls().empty());
    EXPECT_FALSE(quorvel.netArguments(0));
    process.kill();
    process.waitForFinished(5000);
}

// The default server stands in for an empty server list; a private /etc/hosts
// sends its name to chronyd on loopback.
struct DefaultServerCase {
    const char *name;
    const char *ini; // nullptr: no settings file at all
    friend void PrintTo(const DefaultServerCase &c, std::ostream *os) { *os << c.name; }
};

class DefaultServer : public Unattended, public ::testing::WithParamInterface<DefaultServerCase> {};

TEST_P(DefaultServer, IsAskedWhenTheServerListIsEmpty)
{
    startServer();
    if (GetParam().ini)
        quorvel.writeIni(GetParam().ini);
    quorvel.hostsLines = {QStringLiteral("127.0.0.1 localhost"), QStringLiteral("127.0.0.1 pool.ntp.org")};
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    expectClockSetFromServer(r);
}

INSTANTIATE_TEST_SUITE_P(Lists, DefaultServer,
                         ::testing::Values(DefaultServerCase{"EmptyList", "[Einstellungen]\nsn=1\nln=0\n[snlist]\nnr=0\n"},
                                           DefaultServerCase{"NoSettingsFile", nullptr}),
                         caseName);

// A stored but empty first entry of the selected source's list: the error text,
// no update, the end.
struct EmptyEntryCase {
    const char *name;
    const char *ini;
    QString text;
    friend void PrintTo(const EmptyEntryCase &c, std::ostream *os) { *os << c.name; }
};

class EmptyEntry : public Unattended, public ::testing::WithParamInterface<EmptyEntryCase> {};

TEST_P(EmptyEntry, ReportsAndEndsWithoutUpdate)
{
    startServer();
    quorvel.writeIni(GetParam().ini);
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_TRUE(r.standardError.contains(GetParam().text)) << r.describe();
    EXPECT_TRUE(quorvel.clockCalls().empty());
    EXPECT_FALSE(quorvel.netArguments(500));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, EmptyEntry,
    ::testing::Values(
        EmptyEntryCase{"Server", "[Einstellungen]\nsn=1\nln=0\n[snlist]\nnr=1\nnr1=\n[lnlist]\nnr=1\nnr1=pc\n",
                       kNoServerText},
        EmptyEntryCase{"NetworkPc", "[Einstellungen]\nsn=0\nln=1\n[snlist]\nnr=1\nnr1=127.0.0.1\n[lnlist]\nnr=1\nnr1=\n",
                       kNoComputerText},
        // The default server fills no gap for network PCs.
        EmptyEntryCase{"NetworkPcNoList", "[Einstellungen]\nsn=0\nln=1\n", kNoComputerText}),
    caseName);

TEST_F(Unattended, NeitherSourceSelectedDoesNothing)
{
    startServer();
    quorvel.writeIni("[Einstellungen]\nsn=0\nln=0\n[snlist]\nnr=1\nnr1=127.0.0.1\n[lnlist]\nnr=1\nnr1=pc\n");
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_FALSE(r.standardError.contains(QLatin1String("Fehler"))) << "no message: " << r.describe();
    EXPECT_TRUE(quorvel.clockCalls().empty());
    EXPECT_FALSE(quorvel.netArguments(1000));
}

// The computer's name reaches net inside one argument, whatever it holds.
struct NameCase {
    const char *name;
    const char *computer; // UTF-8; %1 is the canary file that a shell would create
    friend void PrintTo(const NameCase &c, std::ostream *os) { *os << c.computer; }
};

class NetworkPc : public Unattended, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NetworkPc, NetGetsTimeSetAndTheServerInOneArgument)
{
    QString name = QString::fromUtf8(GetParam().computer);
    name.replace(QLatin1String("%1"), quorvel.canaryPath());
    quorvel.writeIni("[Einstellungen]\nsn=0\nln=1\n[lnlist]\nnr=2\nnr1=" + name.toUtf8() + "\nnr2=other\n");
    const RunResult r = quorvel.run({QStringLiteral("/s"), QStringLiteral("/a")});
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    const std::optional<QStringList> arguments = quorvel.netArguments(5000);
    ASSERT_TRUE(arguments) << "net was not started; " << r.describe();
    EXPECT_EQ(*arguments, (QStringList{QStringLiteral("time"), QStringLiteral("system"), QStringLiteral("--server=") + name}));
    // The stand-in's time, 29 Feb 2028 04:05:06, read as UTC.
    const std::vector<ClockCall> calls = quorvel.clockCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].seconds, 1835409906);
    EXPECT_FALSE(QFile::exists(quorvel.canaryPath())) << "a shell ran part of the name";
    EXPECT_EQ(quorvel.iniValue(QStringLiteral("Einstellungen"), QStringLiteral("sn")), QStringLiteral("0"));
    EXPECT_EQ(quorvel.iniValue(QStringLiteral("Einstellungen"), QStringLiteral("ln")), QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, NetworkPc,
    ::testing::Values(NameCase{"Plain", "fileserver"}, NameCase{"Umlaut", "Büro-PC"},
                      NameCase{"LeadingDash", "-x pc"}, NameCase{"OptionLike", "--help"},
                      NameCase{"ShellText", "a b\"c'd;touch %1;e $(touch %1) `touch %1`"},
                      NameCase{"Backslashes", "\\\\PC\\share | touch %1 & x"}),
    caseName);

// A hand-edited entry holding control characters reaches neither standard error (a
// terminal would run an escape sequence) nor net: the run uses it as if typed in.
struct ControlCase {
    const char *name;
    QByteArray ini;
    QString net; // what net gets after --server= (nothing: net must not run)
    QString said;
    friend void PrintTo(const ControlCase &c, std::ostream *os) { *os << c.name; }
};

class StoredControls : public Unattended, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(StoredControls, AreRemovedBeforeTheEntryIsUsedOrQuoted)
{
    quorvel.writeIni(GetParam().ini);
    // The stand-in fails without a word, so the message quotes only the name.
    quorvel.extraEnvironment.insert(QStringLiteral("QUORVEL_NET_STATUS"), QStringLiteral("1"));
    quorvel.extraEnvironment.insert(QStringLiteral("QUORVEL_NET_OUTPUT"), QString());
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.standardError, GetParam().said) << r.describe();
    if (GetParam().net.isEmpty()) {
        EXPECT_EQ(quorvel.netRuns(), 0);
    } else {
        const std::optional<QStringList> arguments = quorvel.netArguments(5000);
        ASSERT_TRUE(arguments) << "net was not started; " << r.describe();
        EXPECT_EQ(arguments->value(2), QStringLiteral("--server=") + GetParam().net);
    }
    EXPECT_TRUE(quorvel.clockCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, StoredControls,
    ::testing::Values(
        // Tab, lone CR, an escape sequence, DEL and C1's CSI: what is left is no usable name.
        ControlCase{"Server",
                    "[snlist]\nnr=1\nnr1=\x1b[1mno-such\t-host\r.inv\x7f" "alid\xc2\x9b\n",
                    QString(),
                    QStringLiteral("quorvel: Der Servername \"[1mno-such-host.invalid\" wurde nicht gefunden.\n")},
        // A window title command, tab, DEL and NEL.
        ControlCase{"NetworkPc",
                    "[Einstellungen]\nsn=0\nln=1\n[lnlist]\nnr=1\nnr1=\x1b]0;x\x07PC\tname\x7f\xc2\x85\n",
                    QStringLiteral("]0;xPCname"),
                    QStringLiteral("quorvel: Die Zeit des Netzwerk-PCs ]0;xPCname konnte nicht gelesen werden "
                                   "(\"net\" endete mit dem Status 1).\n")},
        ControlCase{"OnlyControls",
                    "[snlist]\nnr=1\nnr1=\x1b\t\x7f\xc2\x85\n",
                    QString(),
                    kNoServerText}),
    caseName);

TEST_F(Unattended, RefusedClockIsReportedInOneLine)
{
    // Only in the sandbox's user namespace, where the kernel refuses.
    startServer();
    quorvel.writeIni(kLoopbackServer);
    quorvel.recordClock = false;
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    const QStringList lines = r.standardError.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList reasons = lines.filter(QRegularExpression(QStringLiteral("^quorvel: ")));
    ASSERT_EQ(reasons.size(), 1) << r.describe();
    EXPECT_TRUE(reasons[0].contains(QLatin1String("CAP_SYS_TIME"))) << r.describe();
    EXPECT_TRUE(quorvel.clockCalls().empty());
}

TEST_F(Unattended, UnreachableServerEndsWithTheReason)
{
    // Nothing listens on 127.0.0.1:123.
    quorvel.writeIni(kLoopbackServer);
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_TRUE(r.standardError.contains(QLatin1String("quorvel: Keine Antwort vom Server 127.0.0.1"))) << r.describe();
    EXPECT_FALSE(r.standardError.contains(QLatin1String("Fehler"))) << "no message: " << r.describe();
    EXPECT_TRUE(quorvel.clockCalls().empty());
}

TEST_F(Unattended, RefusedSettingsWriteIsReportedAndTheProgramStillEnds)
{
    startServer();
    quorvel.writeIni(kLoopbackServer);
    const QByteArray before = quorvel.readIni();
    quorvel.readOnlyConfig = true;
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_TRUE(r.standardError.contains(QLatin1String("Quorvel 2.2: In quorvel.ini kann nicht geschrieben werden.")))
        << r.describe();
    // The update itself went through.
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    expectClockSetFromServer(r);
    EXPECT_EQ(quorvel.readIni(), before);
}

} // namespace

// A display that is named but cannot be opened (gone after log-out, a stale DISPLAY
// under sudo, cron or ssh): "/a" runs as without a display, a normal start says so.
struct DeadDisplayCase {
    const char *name;
    QStringList environment;
    friend void PrintTo(const DeadDisplayCase &c, std::ostream *os) { *os << c.name; }
};

class DeadDisplay : public Unattended, public ::testing::WithParamInterface<DeadDisplayCase> {};

TEST_P(DeadDisplay, UnattendedRunsWithoutItAndANormalStartSaysSo)
{
    startServer();
    quorvel.writeIni(kLoopbackServer);
    for (const QString &entry : GetParam().environment)
        quorvel.extraEnvironment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    const RunResult update = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    ASSERT_TRUE(update.endedByItself) << update.describe();
    EXPECT_EQ(update.exitCode, 0) << update.describe();
    expectClockSetFromServer(update);
    EXPECT_TRUE(update.standardError.isEmpty()) << update.describe();

    const RunResult normal = quorvel.run({QStringLiteral("/s")});
    ASSERT_TRUE(normal.endedByItself) << normal.describe();
    EXPECT_EQ(normal.exitCode, 1) << normal.describe();
    EXPECT_EQ(normal.standardError.count(QLatin1Char('\n')), 1) << normal.describe();
    EXPECT_TRUE(normal.standardError.startsWith(
        QStringLiteral("quorvel: Die grafische Anzeige kann nicht geöffnet werden (")))
        << normal.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Displays, DeadDisplay,
    ::testing::Values(DeadDisplayCase{"X11", {QStringLiteral("DISPLAY=:57")}},
                      DeadDisplayCase{"Wayland", {QStringLiteral("WAYLAND_DISPLAY=wayland-57")}},
                      DeadDisplayCase{"Both", {QStringLiteral("DISPLAY=:57"), QStringLiteral("WAYLAND_DISPLAY=wayland-57"),
                                               QStringLiteral("XDG_SESSION_TYPE=wayland")}},
                      DeadDisplayCase{"Chosen", {QStringLiteral("DISPLAY=:57"), QStringLiteral("QT_QPA_PLATFORM=xcb")}}),
    caseName);

// A name that does not resolve cannot answer: the run ends at once and says so, naming it.
TEST_F(Unattended, UnknownServerNameFailsAtOnceNamingIt)
{
    quorvel.writeIni("[snlist]\nnr=1\nnr1=no-such-host.invalid\n");
    const RunResult r = quorvel.run({QStringLiteral("/a"), QStringLiteral("/s")});
    ASSERT_TRUE(r.endedByItself) << r.describe();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_LT(r.endedUnixMs - r.startedUnixMs, 5000) << "waited for an answer that cannot come";
    EXPECT_EQ(r.standardError, QStringLiteral("quorvel: Der Servername \"no-such-host.invalid\" wurde nicht gefunden.\n"))
        << r.describe();
}
