// The built program on its own X server with a window manager, driven by key
// presses and clicks as a user would: the keys of the main window and the list
// editor, and the tray option with and without a notification area.
#include "Harness.h"
#include "XSession.h"
#include "support/FakeNtpServer.h"
#include "support/PrivateBus.h"

#include <QPoint>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <optional>

namespace {

const QString kMainWindow = QStringLiteral("^Quorvel 2\\.2$");
const QString kSettingsWindow = QStringLiteral("^Einstellungen$");
const QString kListEditor = QStringLiteral("^Listen bearbeiten\\.\\.\\.$");
const QString kInformation = QStringLiteral("^Information$");
const QString kError = QStringLiteral("^Fehler$");

// Places in the designed windows (client coordinates): the fields of the main window
// below its menu bar, the first row of each list in the list editor, the tray check box.
constexpr int kMainClientHeight = 97;
constexpr int kServerFieldY = 8 + 10;
constexpr int kComputerFieldY = 32 + 10;
constexpr int kFieldX = 200;
constexpr QPoint kFirstServerRow(16 + 20, 24 + 9);
constexpr QPoint kFirstComputerRow(392 + 20, 24 + 9);
constexpr QPoint kTrayCheckBox(16 + 16 + 8, 16 + 24 + 8);

class OnDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(quorvel.isValid());
        ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
        // Only a server that cannot start skips the test; a missing tool is a failure.
        for (const char *tool : {"xdotool", "openbox", "trayer"}) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                << tool << " is missing (tools/deps.sh --test installs it)";
        }
        QString why;
        if (!x.start(&why))
            GTEST_SKIP() << "No X server, so nothing can be shown: " << why.toStdString();
        ASSERT_TRUE(x.startWindowManager(&why)) << why.toStdString();
        quorvel.extraEnvironment = x.programEnvironment();
        // In the sanitizer build, two libraries that only a display brings in: libxkbcommon-x11
        // hands strndup names that end at the limit rather than with a zero, which the strict
        // string checks take for an overflow; libdbus keeps a buffer (see lsan.supp).
        if (qEnvironmentVariableIsSet("ASAN_OPTIONS")) {
            quorvel.extraEnvironment.insert(QStringLiteral("ASAN_OPTIONS"),
                                            qEnvironmentVariable("ASAN_OPTIONS")
                                                + QStringLiteral(":strict_string_checks=0"));
            QString leaks = qEnvironmentVariable("LSAN_OPTIONS");
            if (!leaks.isEmpty())
                leaks += QLatin1Char(':');
            quorvel.extraEnvironment.insert(QStringLiteral("LSAN_OPTIONS"),
                                            leaks + QStringLiteral("suppressions=" QUORVEL_SOURCE_DIR
                                                                   "/tests/display/lsan.supp"));
        }
    }

    // Starts the program without the splash.
    void startProgram() { m_process = &quorvel.start({QStringLiteral("/s")}); }

    // Starts the program and waits for its main window, which gets the focus.
    QString startToMainWindow()
    {
        startProgram();
        const QString main = x.waitForWindow(kMainWindow);
        EXPECT_FALSE(main.isEmpty()) << "the main window did not appear; " << output();
        if (!main.isEmpty()) {
            EXPECT_TRUE(x.activate(main));
        }
        return main;
    }

    // Opens a window with a key in the focused window; its id once it has the focus.
    QString openWith(const QString &keys, const QString &title)
    {
        EXPECT_TRUE(x.key(keys));
        const QString window = x.waitForWindow(title);
        EXPECT_FALSE(window.isEmpty()) << keys.toStdString() << " did not open " << title.toStdString();
        if (!window.isEmpty()) {
            EXPECT_TRUE(x.activate(window));
        }
        return window;
    }

    void closeWith(const QString &keys, const QString &title)
    {
        EXPECT_TRUE(x.key(keys));
        EXPECT_TRUE(x.waitUntilNoWindow(title)) << keys.toStdString() << " did not close " << title.toStdString();
    }

    // The program's exit status once it has ended by itself; nothing while it still runs.
    std::optional<int> waitForEnd(int timeoutMs = XSession::kWaitMs)
    {
        if (!m_process || !waitUntil([&] { return m_process->state() == QProcess::NotRunning; }, timeoutMs))
            return std::nullopt;
        return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    }

    std::string output()
    {
        if (!m_process)
            return {};
        return "program's standard error: " + QString::fromLocal8Bit(m_process->readAllStandardError()).toStdString();
    }

    XSession x; // declared first: the program ends before its display
    ProgramRun quorvel;
    QProcess *m_process = nullptr;
};

// Ctrl+E and Ctrl+L with the cursor in a field. What was typed into the field before
// the keys, and where Enter goes after their windows closed, show that the field had
// the focus all along.
struct FieldCase {
    const char *name;
    QByteArray ini;
    int fieldY;
    QString typed;
    friend void PrintTo(const FieldCase &c, std::ostream *os) { *os << c.name; }
};

class MenuKeysInAField : public OnDisplay, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(MenuKeysInAField, OpenTheirWindowsAndTheFieldKeepsTheFocus)
{
    const FieldCase &c = GetParam();
    std::optional<FakeNtpServer> server;
    if (c.fieldY == kServerFieldY)
        server.emplace(123);
    quorvel.writeIni(c.ini);
    const QString main = startToMainWindow();
    ASSERT_FALSE(main.isEmpty());

    const int menuBar = x.windowSize(main).height() - kMainClientHeight;
    ASSERT_TRUE(x.click(main, kFieldX, menuBar + c.fieldY));
    ASSERT_TRUE(x.key(QStringLiteral("End")));
    ASSERT_TRUE(x.type(c.typed));

    ASSERT_FALSE(openWith(QStringLiteral("ctrl+e"), kSettingsWindow).isEmpty());
    closeWith(QStringLiteral("Escape"), kSettingsWindow);
    ASSERT_TRUE(x.activate(main));
    ASSERT_FALSE(openWith(QStringLiteral("ctrl+l"), kListEditor).isEmpty());
    closeWith(QStringLiteral("alt+o"), kListEditor);
    ASSERT_TRUE(x.activate(main));

    // Enter in a field runs the update with the field's text.
    ASSERT_TRUE(x.key(QStringLiteral("Return")));
    if (server) {
        EXPECT_TRUE(server->waitForRequests(1, XSession::kWaitMs)) << "no request to 127.0.0.1; " << output();
        EXPECT_TRUE(waitUntil([&] { return !quorvel.clockCalls().empty(); }, XSession::kWaitMs));
    } else {
        const std::optional<QStringList> net = quorvel.netArguments(XSession::kWaitMs);
        ASSERT_TRUE(net) << output();
        EXPECT_EQ(net->value(2), QStringLiteral("--server=PCX"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, MenuKeysInAField,
    ::testing::Values(FieldCase{"server", "[Einstellungen]\nsn=1\nln=0\n[snlist]\nnr=1\nnr1=127.0.0.\n",
                                kServerFieldY, QStringLiteral("1")},
                      FieldCase{"computer", "[Einstellungen]\nsn=0\nln=1\n[lnlist]\nnr=1\nnr1=PC\n",
                                kComputerFieldY, QStringLiteral("X")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OnDisplay, AltAndTheLetterPressTheButtonOfTheHalfWithTheFocus)
{
    quorvel.writeIni("[snlist]\nnr=2\nnr1=one\nnr2=two\n[lnlist]\nnr=2\nnr1=pc1\nnr2=pc2\n");
    const QString main = startToMainWindow();
    ASSERT_FALSE(main.isEmpty());

    // Right list first: the twin on the left must not answer for it.
    struct Step {
        QPoint row;
        QString servers; // the lists as written at the editor's close
        QString computers;
    };
    const Step steps[] = {
        {kFirstComputerRow, QStringLiteral("2 one two"), QStringLiteral("1 pc2")},
        {kFirstServerRow, QStringLiteral("1 two"), QStringLiteral("1 pc2")},
    };
    // A stored list as its count and entries, e.g. "2 one two".
    const auto stored = [&](const char *section) {
        const QString s = QString::fromLatin1(section);
        QStringList words{quorvel.iniValue(s, QStringLiteral("nr")).value_or(QStringLiteral("?"))};
        for (int i = 1; i <= words.first().toInt(); ++i)
            words << quorvel.iniValue(s, QStringLiteral("nr%1").arg(i)).value_or(QStringLiteral("?"));
        return words.join(QLatin1Char(' ')).toStdString();
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.computers.toStdString() + " / " + step.servers.toStdString());
        const QString editor = openWith(QStringLiteral("ctrl+l"), kListEditor);
        ASSERT_FALSE(editor.isEmpty());
        ASSERT_TRUE(x.click(editor, step.row.x(), step.row.y()));
        ASSERT_TRUE(x.key(QStringLiteral("alt+e")));
        closeWith(QStringLiteral("alt+o"), kListEditor);
        EXPECT_EQ(stored("snlist"), step.servers.toStdString());
        EXPECT_EQ(stored("lnlist"), step.computers.toStdString());
        ASSERT_TRUE(x.activate(main));
    }
}

TEST_F(OnDisplay, EnterPressesTheFocusedButton)
{
    quorvel.writeIni("[Einstellungen]\nsn=0\nln=1\n[lnlist]\nnr=2\nnr1=PC\nnr2=LAGER\n");
    const QString main = startToMainWindow();
    ASSERT_FALSE(main.isEmpty());
    // The main window opens with the focus on "Zeit aktualisieren!".
    ASSERT_TRUE(x.key(QStringLiteral("Return")));
    const std::optional<QStringList> net = quorvel.netArguments(XSession::kWaitMs);
    ASSERT_TRUE(net) << "Enter did not press the button; " << output();
    EXPECT_EQ(net->value(2), QStringLiteral("--server=PC"));

    // In the list editor: the focus moved to "Entfernen" of the right half.
    const QString editor = openWith(QStringLiteral("ctrl+l"), kListEditor);
    ASSERT_FALSE(editor.isEmpty());
    ASSERT_TRUE(x.click(editor, kFirstComputerRow.x(), kFirstComputerRow.y()));
    ASSERT_TRUE(x.key(QStringLiteral("Tab Tab Return")));
    closeWith(QStringLiteral("alt+o"), kListEditor);
    EXPECT_EQ(quorvel.iniValue(QStringLiteral("lnlist"), QStringLiteral("nr")), QStringLiteral("1"));
    EXPECT_EQ(quorvel.iniValue(QStringLiteral("lnlist"), QStringLiteral("nr1")), QStringLiteral("LAGER"));
}

// A click on "Zeit aktualisieren!" and a Return given while a network-PC update waits
// for net are held back and then dropped: they start no second update (nor a second
// password prompt) once the first has ended.
TEST_F(OnDisplay, ClicksAndKeysDuringAnUpdateAreDroppedNotReplayed)
{
    quorvel.writeIni("[Einstellungen]\nsn=0\nln=1\n[lnlist]\nnr=1\nnr1=PC\n");
    quorvel.extraEnvironment.insert(QStringLiteral("QUORVEL_NET_SLEEP"), QStringLiteral("3"));
    const QString main = startToMainWindow();
    ASSERT_FALSE(main.isEmpty());
    const auto netRuns = [this] { return quorvel.netRuns(); };
    // The main window opens with the focus on "Zeit aktualisieren!".
    ASSERT_TRUE(x.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return netRuns() == 1; }, XSession::kWaitMs)) << output();
    const int menuBar = x.windowSize(main).height() - kMainClientHeight;
    ASSERT_TRUE(x.click(main, 264 + 56, menuBar + 64 + 12));
    ASSERT_TRUE(x.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return quorvel.clockCalls().size() == 1; }, XSession::kWaitMs)) << output();
    // Events are handled in their order: once a window opened by a later key is up,
    // whatever was held back before it has had its turn.
    const QString settings = openWith(QStringLiteral("ctrl+e"), kSettingsWindow);
    ASSERT_FALSE(settings.isEmpty());
    EXPECT_EQ(netRuns(), 1);
    EXPECT_EQ(quorvel.clockCalls().size(), 1u);
}

// "/a" at log-on whose update fails where no notification service answers (its name is
// on no service list): the failure is shown in an error box, and once the user confirms
// it the program ends with status 1.
TEST_F(OnDisplay, FailedUnattendedRunWithoutNotificationServiceShowsTheErrorBoxAndEndsWithOne)
{
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.start(PrivateSessionBus::Services::None)) << bus.errorString().toStdString();
    quorvel.sessionBusAddress = bus.address();
    // Nothing answers on 127.0.0.1:123: the update fails.
    quorvel.writeIni("[Einstellungen]\nsn=1\nln=0\n[snlist]\nnr=1\nnr1=127.0.0.1\n");
    m_process = &quorvel.start({QStringLiteral("/a"), QStringLiteral("/s")});
    const QString box = x.waitForWindow(kError);
    ASSERT_FALSE(box.isEmpty()) << "no error box; " << output();
    ASSERT_TRUE(x.activate(box));
    ASSERT_TRUE(x.key(QStringLiteral("Return")));
    const std::optional<int> status = waitForEnd();
    ASSERT_TRUE(status) << "the program runs on after the box; " << output();
    EXPECT_EQ(*status, 1) << output();
}

TEST_F(OnDisplay, TrayOptionWithoutNotificationAreaKeepsAWindowWhoseCloseEndsTheProgram)
{
    const QString main = startToMainWindow();
    ASSERT_FALSE(main.isEmpty());
    const QString settings = openWith(QStringLiteral("ctrl+e"), kSettingsWindow);
    ASSERT_FALSE(settings.isEmpty());
    ASSERT_TRUE(x.click(settings, kTrayCheckBox.x(), kTrayCheckBox.y()));
    ASSERT_TRUE(x.key(QStringLiteral("Return"))); // OK

    // The program says why there is no icon; the option is stored all the same.
    const QString message = x.waitForWindow(kInformation);
    EXPECT_FALSE(message.isEmpty()) << "no message; " << output();
    if (!message.isEmpty()) {
        ASSERT_TRUE(x.activate(message));
        closeWith(QStringLiteral("Return"), kInformation);
    }
    EXPECT_TRUE(x.waitUntilNoWindow(kSettingsWindow));
    EXPECT_EQ(quorvel.iniValue(QStringLiteral("Einstellungen"), QStringLiteral("tray")), QStringLiteral("1"));

    ASSERT_FALSE(x.visibleWindows(kMainWindow).isEmpty());
    ASSERT_TRUE(x.activate(main));
    ASSERT_TRUE(x.key(QStringLiteral("alt+F4")));
    const std::optional<int> status = waitForEnd();
    ASSERT_TRUE(status) << "the program runs on with no window to reach it";
    EXPECT_EQ(*status, 0) << output();
}

TEST_F(OnDisplay, MainWindowComesBackWhenTheNotificationAreaGoes)
{
    QString why;
    ASSERT_TRUE(x.startPanel(&why)) << why.toStdString();
    quorvel.writeIni("[Einstellungen]\ntray=1\n");
    startProgram();
    // The icon sits in the panel (Qt names its window after the program, unlike the
    // splash and the main window); the main window stays hidden.
    const auto iconShown = [&] {
        for (const QString &window : x.visibleWindowsOfClass(QStringLiteral("^quorvel$"))) {
            if (x.windowName(window) == QLatin1String("quorvel"))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(iconShown, XSession::kWaitMs)) << "no icon in the panel; " << output();
    EXPECT_TRUE(x.visibleWindows(kMainWindow).isEmpty());

    x.killPanel();
    const QString main = x.waitForWindow(kMainWindow);
    ASSERT_FALSE(main.isEmpty()) << "the main window did not come back; " << output();
    // With the icon gone the close ends the program instead of hiding the window.
    ASSERT_TRUE(x.activate(main));
    ASSERT_TRUE(x.key(QStringLiteral("alt+F4")));
    const std::optional<int> status = waitForEnd();
    ASSERT_TRUE(status) << "the program runs on with no window to reach it";
    EXPECT_EQ(*status, 0) << output();
}

} // namespace
