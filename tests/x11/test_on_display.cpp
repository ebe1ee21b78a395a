// The built program on its own X server with a window manager, driven by key
// presses and clicks as a user would: the keys of the main window and the list
// editor, and the tray option with and without a notification area.
#include "support/ProgramRun.h"
#include "X11Watch.h"
#include "XSession.h"
#include "support/FakeNtpServer.h"
#include "support/NotificationService.h"
#include "support/PrivateBus.h"
#include "support/ProcessActivity.h"
#include "support/StandInWatcher.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <optional>
#include <vector>

namespace {

const QString kMainWindow = QStringLiteral("^Quorvel 2\\.2$");
const QString kSettingsWindow = QStringLiteral("^Einstellungen$");
const QString kListEditor = QStringLiteral("^Listen bearbeiten\\.\\.\\.$");
const QString kAddEntry = QStringLiteral("^Eintrag hinzufügen\\.\\.\\.$");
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
    }

    // Starts the program without the splash.
    void startProgram() { m_process = &quorvel.start({QStringLiteral("/s")}); }
    QProcess *process() const { return m_process; }

    // The icon's window in trayer's panel, once it is there: Qt names it after the program,
    // unlike the splash and the main window, and it is far smaller than the menu.
    QString xembedIcon() const
    {
        for (const QString &window : x.visibleWindowsOfClass(QStringLiteral("^Quorvel$"))) {
            const QSize size = x.windowSize(window);
            if (x.windowName(window) == QLatin1String("Quorvel") && size.height() > 0 && size.height() <= 32)
                return window;
        }
        return {};
    }
    bool xembedIconShown() const { return !xembedIcon().isEmpty(); }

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

    // Everything the program wrote on standard error so far.
    QString standardError()
    {
        if (m_process)
            m_standardError += QString::fromLocal8Bit(m_process->readAllStandardError());
        return m_standardError;
    }

    std::string output() { return "program's standard error: " + standardError().toStdString(); }

    XSession x; // declared first: the program ends before its display
    ProgramRun quorvel;
    QProcess *m_process = nullptr;
    QString m_standardError;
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

// The list editor and its entry dialog are open over the main window, each window with
// a part the others leave visible; the user clicks the list editor, then the main window,
// then the list editor again. After each click the window manager has acted on, the
// entry dialog is on top with the focus, above the list editor above the main window, and
// the keys the user types reach it: its Enter adds the entry and closes it.
TEST_F(OnDisplay, TheEntryDialogStaysOnTopWithTheFocusAfterClicksOnTheWindowsBelow)
{
    X11Watch watch;
    QString why;
    ASSERT_TRUE(watch.connect(x.display(), &why)) << why.toStdString();
    watch.watchRootProperties();
    const QString main = startToMainWindow();
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(x.move(main, {10, 30}));
    const QString editor = openWith(QStringLiteral("ctrl+l"), kListEditor);
    ASSERT_FALSE(editor.isEmpty());
    const QRect editorFrame = x.frameGeometry(editor);
    ASSERT_TRUE(x.move(editor, QPoint(1270, 1014) - QPoint(editorFrame.width(), editorFrame.height())));
    ASSERT_TRUE(x.click(editor, 168 + 8 + 20, 24 + 10));
    const QString entry = x.waitForWindow(kAddEntry);
    ASSERT_FALSE(entry.isEmpty()) << "\"Hinzufügen\" did not open the entry dialog; " << output();

    // Each window of the program once in the window manager's stack, from the bottom.
    const auto stack = [&] {
        QStringList order;
        for (const QString &window : x.stackingOrder()) {
            if (window == main || window == editor || window == entry)
                order << window;
        }
        return order;
    };
    const auto innermostOnTop = [&] {
        return x.activeWindow() == entry && stack() == QStringList{main, editor, entry};
    };
    ASSERT_TRUE(waitUntil(innermostOnTop, XSession::kWaitMs)) << "the entry dialog did not open on top with the focus";

    for (const QString &target : {editor, main, editor}) {
        SCOPED_TRACE(target == main ? "main window" : "list editor");
        // A point of the window that no window above it covers, frames included.
        const QStringList order = stack();
        const QRect frame = x.frameGeometry(target);
        std::vector<QRect> above;
        for (qsizetype i = order.indexOf(target) + 1; i > 0 && i < order.size(); ++i)
            above.push_back(x.frameGeometry(order.at(i)).adjusted(-5, -5, 5, 5));
        std::optional<QPoint> at;
        const QRect inside = frame.adjusted(10, 30, -10, -10);
        for (int py = inside.top(); py <= inside.bottom() && !at; py += 10) {
            for (int px = inside.left(); px <= inside.right() && !at; px += 10) {
                if (std::none_of(above.begin(), above.end(), [&](const QRect &r) { return r.contains(QPoint(px, py)); }))
                    at = QPoint(px, py);
            }
        }
        ASSERT_TRUE(at.has_value()) << "nothing of the window is visible";
        const int restacked = watch.rootPropertyChanges("_NET_CLIENT_LIST_STACKING");
        ASSERT_TRUE(x.clickAt(*at));
        // The window manager raised the clicked window (and what belongs above it).
        ASSERT_TRUE(waitUntil([&] { return watch.rootPropertyChanges("_NET_CLIENT_LIST_STACKING") > restacked; },
                              XSession::kWaitMs))
            << "openbox did not act on the click";
        EXPECT_TRUE(waitUntil(innermostOnTop, XSession::kWaitMs))
            << "the focus is with " << x.windowName(x.activeWindow()).toStdString();
    }
    ASSERT_TRUE(x.type(QStringLiteral("ntp.example")));
    ASSERT_TRUE(x.key(QStringLiteral("Return")));
    EXPECT_TRUE(x.waitUntilNoWindow(kAddEntry)) << "the keys did not reach the entry dialog";
    EXPECT_TRUE(quorvel.running()) << output();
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
    // The icon sits in the panel; the main window stays hidden.
    ASSERT_TRUE(waitUntil([&] { return xembedIconShown(); }, XSession::kWaitMs)) << "no icon in the panel; " << output();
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

// The notification area the icon goes into: an XEmbed tray on the X server (trayer, or
// tint2's systray), or a StatusNotifierItem watcher (as waybar or KDE run) on the
// session bus.
enum class Host { XEmbed, Tint2, StatusNotifier };

class Panel {
public:
    // hostAfterS: the StatusNotifierItem host registers that many seconds after the
    // watcher's name was taken (waybar's does a moment after).
    Panel(XSession &x, Host host, const QString &busAddress, double hostAfterS = 0)
        : m_x(x), m_host(host), m_watcher(busAddress), m_hostAfterS(hostAfterS)
    {
    }
    ~Panel() { kill(); }

    bool start(QString *why)
    {
        // A dock, as panels are: windows stay out of its strip and below it.
        if (m_host == Host::XEmbed)
            return m_x.startPanel(why, true);
        if (m_host == Host::Tint2)
            return startTint2(why);
        return m_watcher.start(why, m_hostAfterS);
    }

    // Ends the panel at once (SIGKILL), as a crash would.
    void kill()
    {
        if (m_host == Host::XEmbed) {
            m_x.killPanel();
        } else if (m_tint2) {
            m_tint2->kill();
            m_tint2->waitForFinished(5000);
            m_tint2 = nullptr;
        } else {
            m_watcher.stop();
        }
    }

    // The program's icon is in this panel now.
    bool iconPresent(const std::function<bool()> &xembedIconShown)
    {
        return m_host == Host::StatusNotifier ? m_watcher.itemLive() : xembedIconShown();
    }

    // The title the panel shows for the last item, read from the item over the bus.
    QString itemTitle() { return m_watcher.itemTitle(); }

private:
    // tint2 with only its systray, up once it shows its panel.
    bool startTint2(QString *why)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("tint2")).isEmpty()) {
            *why = QStringLiteral("tint2 is missing (tools/deps.sh --test installs it)");
            return false;
        }
        const QString config = m_config.filePath(QStringLiteral("tint2rc"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write("panel_items = S\npanel_size = 100% 30\npanel_position = top center horizontal\n"
                          "panel_layer = top\nstrut_policy = follow_size\nsystray_icon_size = 22\n")
                   < 0) {
            *why = QStringLiteral("cannot write tint2's configuration");
            return false;
        }
        file.close();
        m_tint2 = m_x.spawn(QStringLiteral("tint2"), {QStringLiteral("-c"), config}, QStringLiteral("tint2.log"));
        const bool ready = waitUntil(
            [&] {
                return m_tint2->state() == QProcess::NotRunning
                    || !m_x.visibleWindowsOfClass(QStringLiteral("^tint2$")).isEmpty();
            },
            XSession::kWaitMs);
        if (!ready || m_tint2->state() == QProcess::NotRunning) {
            *why = QStringLiteral("tint2 did not start: ") + m_x.logTail(QStringLiteral("tint2.log"));
            return false;
        }
        return true;
    }

    XSession &m_x;
    Host m_host;
    StandInWatcher m_watcher;
    double m_hostAfterS;
    QTemporaryDir m_config;
    QProcess *m_tint2 = nullptr; // the session's, which ends it at the latest
};

const char *hostName(Host h)
{
    static const char *const names[] = {"XEmbed", "Tint2", "StatusNotifier"};
    return names[static_cast<int>(h)];
}
void PrintTo(Host h, std::ostream *os) { *os << hostName(h); }

class WithPanel : public OnDisplay {
protected:
    void SetUp() override
    {
        OnDisplay::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(bus.start()) << bus.errorString().toStdString();
        quorvel.sessionBusAddress = bus.address();
    }

    bool iconPresent(Panel &panel) { return panel.iconPresent([this] { return xembedIconShown(); }); }
    bool running() const { return process() && process()->state() == QProcess::Running; }

    // The panel first, then the program in the tray: its icon shown, its window hidden.
    void startInTray(Panel &panel)
    {
        QString why;
        ASSERT_TRUE(panel.start(&why)) << why.toStdString();
        quorvel.writeIni("[Einstellungen]\ntray=1\n");
        startProgram();
        ASSERT_TRUE(waitUntil([&] { return iconPresent(panel); }, XSession::kWaitMs)) << "no icon; " << output();
        ASSERT_TRUE(x.visibleWindows(kMainWindow).isEmpty());
    }

    PrivateSessionBus bus;
};

enum class PanelEvent { KilledAndBackAfter3s, RestartedWithinHalfASecond, FirstThereAfterTheStart };

struct PanelCase {
    Host host;
    PanelEvent event;
};

std::string panelCaseName(const PanelCase &c)
{
    static const char *const events[] = {"KilledAndBackAfter3s", "RestartedWithinHalfASecond", "FirstThereAfterTheStart"};
    return std::string(hostName(c.host)) + '_' + events[static_cast<int>(c.event)];
}
void PrintTo(const PanelCase &c, std::ostream *os) { *os << panelCaseName(c); }

class PanelComesAndGoes : public WithPanel, public ::testing::WithParamInterface<PanelCase> {};

// The panel crashes and comes back, restarts for a new configuration, or starts after
// Quorvel at log-on: the icon is back once a panel exists, and tray mode goes on.
TEST_P(PanelComesAndGoes, TheIconComesBackAndTheCloseHidesTheWindowAgain)
{
    const PanelCase c = GetParam();
    Panel panel(x, c.host, bus.address());
    QString why;
    quorvel.writeIni("[Einstellungen]\ntray=1\n");
    if (c.event != PanelEvent::FirstThereAfterTheStart) {
        ASSERT_TRUE(panel.start(&why)) << why.toStdString();
    }
    startProgram();

    switch (c.event) {
    case PanelEvent::KilledAndBackAfter3s:
        ASSERT_TRUE(waitUntil([&] { return iconPresent(panel); }, XSession::kWaitMs)) << "no icon; " << output();
        EXPECT_TRUE(x.visibleWindows(kMainWindow).isEmpty());
        panel.kill();
        // Without a panel the window is the way back to the program.
        EXPECT_FALSE(x.waitForWindow(kMainWindow).isEmpty()) << "the main window did not come back; " << output();
        QTest::qWait(3000);
        ASSERT_TRUE(panel.start(&why)) << why.toStdString();
        break;
    case PanelEvent::RestartedWithinHalfASecond:
        ASSERT_TRUE(waitUntil([&] { return iconPresent(panel); }, XSession::kWaitMs)) << "no icon; " << output();
        panel.kill();
        ASSERT_TRUE(panel.start(&why)) << why.toStdString();
        break;
    case PanelEvent::FirstThereAfterTheStart:
        // No panel yet: the program shows its window.
        EXPECT_FALSE(x.waitForWindow(kMainWindow).isEmpty()) << output();
        QTest::qWait(2000);
        ASSERT_TRUE(panel.start(&why)) << why.toStdString();
        break;
    }
    ASSERT_TRUE(waitUntil([&] { return iconPresent(panel); }, XSession::kWaitMs)) << "the icon did not come back; " << output();

    // Tray mode goes on: closing the window hides it, and the program runs on.
    const QStringList shown = x.visibleWindows(kMainWindow);
    if (!shown.isEmpty()) {
        ASSERT_TRUE(x.activate(shown.first()));
        ASSERT_TRUE(x.key(QStringLiteral("alt+F4")));
        EXPECT_TRUE(x.waitUntilNoWindow(kMainWindow)) << output();
    }
    EXPECT_TRUE(running()) << "the close ended the program; " << output();
    EXPECT_TRUE(iconPresent(panel));
    // The panel names the item by its title, as a person reads the program's name.
    if (c.host == Host::StatusNotifier) {
        EXPECT_EQ(panel.itemTitle().toStdString(), "Quorvel");
    }
}

std::vector<PanelCase> panelCases()
{
    std::vector<PanelCase> cases;
    for (Host h : {Host::XEmbed, Host::StatusNotifier})
        for (PanelEvent e : {PanelEvent::KilledAndBackAfter3s, PanelEvent::RestartedWithinHalfASecond,
                             PanelEvent::FirstThereAfterTheStart})
            cases.push_back({h, e});
    // tint2's XEmbed tray, the panel of many X11 desktops, started after Quorvel at log-on.
    cases.push_back({Host::Tint2, PanelEvent::FirstThereAfterTheStart});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Panels, PanelComesAndGoes, ::testing::ValuesIn(panelCases()),
                         [](const auto &info) { return panelCaseName(info.param); });

class IdleInTheTray : public WithPanel, public ::testing::WithParamInterface<Host> {};

// From log-on to log-off in the notification area: idle, nothing wakes the program.
TEST_P(IdleInTheTray, WakesUpAtMostTwiceIn30Seconds)
{
    Panel panel(x, GetParam(), bus.address());
    startInTray(panel);
    if (HasFatalFailure())
        return;
    const qint64 pid = process()->processId();
    ASSERT_TRUE(waitUntilSettled(pid, XSession::kWaitMs)) << "the program never stopped waking up";
    const long long before = wakeUps(pid);
    const long long cpuBefore = cpuTicks(pid);
    ASSERT_GE(cpuBefore, 0);
    QTest::qWait(30000);
    EXPECT_LE(wakeUps(pid) - before, 2);
    // Asleep, not busy: a second of CPU in 30 s is far above a few wake-ups, far below a spin.
    EXPECT_LT(cpuTicks(pid) - cpuBefore, sysconf(_SC_CLK_TCK));
    EXPECT_TRUE(running());
}

INSTANTIATE_TEST_SUITE_P(Panels, IdleInTheTray, ::testing::Values(Host::XEmbed, Host::StatusNotifier),
                         [](const auto &info) { return std::string(hostName(info.param)); });

// A second start while the window is hidden in the tray brings the running program's
// window up, and ends.
TEST_F(WithPanel, SecondStartShowsTheHiddenMainWindow)
{
    Panel panel(x, Host::XEmbed, bus.address());
    startInTray(panel);
    if (HasFatalFailure())
        return;

    ProgramRun again;
    again.extraEnvironment = quorvel.extraEnvironment;
    again.sessionBusAddress = bus.address();
    const RunResult second = again.run({QStringLiteral("/s")}, XSession::kWaitMs);
    EXPECT_TRUE(second.endedByItself) << second.standardError.toStdString();
    EXPECT_EQ(second.exitCode, 0) << second.standardError.toStdString();
    EXPECT_FALSE(x.waitForWindow(kMainWindow).isEmpty()) << "the running program showed no window; " << output();
    EXPECT_TRUE(running());
}

// A panel such as waybar takes the watcher's name first and registers its host a moment
// later. Qt decides at the first icon, once for the run, whether a D-Bus tray exists:
// an icon made before the host was there would never reach the panel.
TEST_F(WithPanel, TheIconWaitsForTheHostOfAPanelThatComesAfterTheStart)
{
    quorvel.writeIni("[Einstellungen]\ntray=1\n");
    startProgram();
    // No panel yet: the program shows its window.
    const QString main = x.waitForWindow(kMainWindow);
    ASSERT_FALSE(main.isEmpty()) << output();
    Panel panel(x, Host::StatusNotifier, bus.address(), 1);
    QString why;
    ASSERT_TRUE(panel.start(&why)) << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return iconPresent(panel); }, XSession::kWaitMs))
        << "the icon did not reach the panel; " << output();
    EXPECT_EQ(panel.itemTitle().toStdString(), "Quorvel");

    ASSERT_TRUE(x.activate(main));
    ASSERT_TRUE(x.key(QStringLiteral("alt+F4")));
    EXPECT_TRUE(x.waitUntilNoWindow(kMainWindow)) << output();
    EXPECT_TRUE(running()) << "the close ended the program; " << output();
}

// With both kinds of tray on X11: the icon made for the XEmbed tray cannot move to a
// panel that has only the D-Bus tray. The window stays the way back to the program, its
// close ends the program, and the user is told why, once: by the desktop's notification
// (dunst, a real notification service) or, where no notification service answers, a
// message box; and on standard error.
enum class Notifications { None, Dunst };

class OnlyTheOtherKindOfTray : public WithPanel, public ::testing::WithParamInterface<Notifications> {};

TEST_P(OnlyTheOtherKindOfTray, TheXEmbedIconCannotMoveAndTheUserIsToldOnce)
{
    // The bus starts no service by itself: the one the test starts answers, if any.
    PrivateSessionBus quiet;
    ASSERT_TRUE(quiet.start(PrivateSessionBus::Services::None)) << quiet.errorString().toStdString();
    quorvel.sessionBusAddress = quiet.address();
    QString why;
    NotificationService notifications(x, quiet.address());
    if (GetParam() == Notifications::Dunst) {
        ASSERT_TRUE(notifications.start(&why)) << why.toStdString();
    }
    Panel xembed(x, Host::XEmbed, quiet.address());
    ASSERT_TRUE(xembed.start(&why)) << why.toStdString();
    quorvel.writeIni("[Einstellungen]\ntray=1\n");
    startProgram();
    ASSERT_TRUE(waitUntil([&] { return iconPresent(xembed); }, XSession::kWaitMs)) << "no icon; " << output();
    xembed.kill();
    ASSERT_FALSE(x.waitForWindow(kMainWindow).isEmpty()) << "the main window did not come back; " << output();

    const QString reason = QStringLiteral("dorthin kann es nicht wechseln");
    Panel dbus(x, Host::StatusNotifier, quiet.address());
    ASSERT_TRUE(dbus.start(&why)) << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return standardError().contains(reason); }, XSession::kWaitMs))
        << "nothing said why there is no icon; " << output();
    if (GetParam() == Notifications::None) {
        // No notification service answers on this bus: the program says it in a message box.
        const QString box = x.waitForWindow(kInformation);
        ASSERT_FALSE(box.isEmpty()) << "nothing the user sees said why there is no icon; " << output();
        ASSERT_TRUE(x.activate(box));
        closeWith(QStringLiteral("Return"), kInformation);
    }
    // Once more: the program has said it already.
    dbus.kill();
    ASSERT_TRUE(dbus.start(&why)) << why.toStdString();

    EXPECT_FALSE(iconPresent(dbus));
    const QString main = x.waitForWindow(kMainWindow);
    ASSERT_FALSE(main.isEmpty()) << output();
    ASSERT_TRUE(x.activate(main));
    ASSERT_TRUE(x.key(QStringLiteral("alt+F4")));
    const std::optional<int> status = waitForEnd();
    ASSERT_TRUE(status) << "the close hid the window of a program without an icon; " << output();
    EXPECT_EQ(*status, 0) << output();
    EXPECT_EQ(standardError().count(reason), 1) << output();
    if (GetParam() == Notifications::Dunst) {
        // The service showed it: no message box besides, and one notification for the run.
        const std::vector<NotificationService::Notification> shown = notifications.received();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown.front().appName.toStdString(), "Quorvel");
        EXPECT_EQ(shown.front().summary.toStdString(), "Kein Tray-Symbol für Quorvel");
        EXPECT_TRUE(shown.front().body.contains(reason)) << shown.front().body.toStdString();
        EXPECT_TRUE(x.visibleWindows(kInformation).isEmpty()) << "a message box besides the notification";
    }
}

INSTANTIATE_TEST_SUITE_P(Services, OnlyTheOtherKindOfTray, ::testing::Values(Notifications::None, Notifications::Dunst),
                         [](const auto &info) {
                             return std::string(info.param == Notifications::Dunst ? "Dunst" : "NoNotificationService");
                         });

// The tray menu's items, by the keys that reach them in the open menu.
struct TrayItem {
    const char *name;
    QString keys;
};
const TrayItem kShow{"Anzeigen", QStringLiteral("Down Return")};
const TrayItem kLists{"Listen bearbeiten", QStringLiteral("Down Down Return")};
const TrayItem kSettings{"Einstellungen", QStringLiteral("Down Down Down Return")};
const TrayItem kQuit{"Beenden", QStringLiteral("Down Down Down Down Return")}; // past the separator

struct DialogCase {
    const char *name;
    bool minimised;
    bool coreEvents; // Qt without XInput 2: presses come as core events
};
void PrintTo(const DialogCase &c, std::ostream *os) { *os << c.name; }

// The XEmbed icon's menu, opened with the right button and driven by keys.
class XEmbedMenu : public WithPanel {
protected:
    // Opens the tray menu with the right button, once the menu is there: a window of the
    // program far larger than the icon.
    bool openMenu(const QString &icon)
    {
        if (!x.click(icon, 8, 8, 3))
            return false;
        return waitUntil(
            [&] {
                for (const QString &window : x.visibleWindowsOfClass(QStringLiteral("^Quorvel$"))) {
                    const QString name = x.windowName(window);
                    if (x.windowSize(window).height() > 60 && (name.isEmpty() || name == QLatin1String("Quorvel")))
                        return true;
                }
                return false;
            },
            XSession::kWaitMs);
    }

    bool choose(const QString &icon, const TrayItem &item)
    {
        if (!openMenu(icon)) {
            ADD_FAILURE() << "the menu did not open for " << item.name << "; " << output();
            return false;
        }
        return x.key(item.keys);
    }
};

class XEmbedTrayWhileADialogIsOpen : public XEmbedMenu, public ::testing::WithParamInterface<DialogCase> {
protected:
    // The editor comes forward: shown (no longer minimised) and with the focus.
    bool editorInFront(const QString &editor)
    {
        return waitUntil([&] { return x.visibleWindows(kListEditor).contains(editor) && x.activeWindow() == editor; },
                         XSession::kWaitMs);
    }
};

// trayer's XEmbed icon while the list editor is open, also minimised: the icon and its
// menu answer, every item brings the editor forward, and "Beenden" ends the program.
TEST_P(XEmbedTrayWhileADialogIsOpen, TheIconAndItsMenuAnswer)
{
    const bool minimised = GetParam().minimised;
    Panel panel(x, Host::XEmbed, bus.address());
    QString why;
    ASSERT_TRUE(panel.start(&why)) << why.toStdString();
    quorvel.writeIni("[Einstellungen]\ntray=1\n");
    if (GetParam().coreEvents)
        quorvel.extraEnvironment.insert(QStringLiteral("QT_XCB_NO_XI2"), QStringLiteral("1"));
    startProgram();
    QString icon;
    ASSERT_TRUE(waitUntil([&] { return !(icon = xembedIcon()).isEmpty(); }, XSession::kWaitMs)) << "no icon; " << output();
    ASSERT_TRUE(choose(icon, kLists));
    const QString editor = x.waitForWindow(kListEditor);
    ASSERT_FALSE(editor.isEmpty()) << "the list editor did not open; " << output();

    const auto putAside = [&] {
        return !minimised
               || (x.minimize(editor)
                   && waitUntil([&] { return !x.visibleWindows(kListEditor).contains(editor); }, XSession::kWaitMs));
    };

    {
        SCOPED_TRACE("left button");
        ASSERT_TRUE(putAside());
        ASSERT_TRUE(x.click(icon, 8, 8));
        EXPECT_TRUE(editorInFront(editor)) << output();
    }
    for (const TrayItem &item : {kShow, kLists, kSettings}) {
        SCOPED_TRACE(item.name);
        ASSERT_TRUE(putAside());
        ASSERT_TRUE(choose(icon, item));
        EXPECT_TRUE(editorInFront(editor)) << output();
    }
    EXPECT_TRUE(x.visibleWindows(kSettingsWindow).isEmpty()) << "a second window opened beside the dialog";

    ASSERT_TRUE(putAside());
    ASSERT_TRUE(choose(icon, kQuit));
    const std::optional<int> status = waitForEnd();
    ASSERT_TRUE(status) << "\"Beenden\" did not end the program; " << output();
    EXPECT_EQ(*status, 0) << output();
}

INSTANTIATE_TEST_SUITE_P(Editor, XEmbedTrayWhileADialogIsOpen,
                         ::testing::Values(DialogCase{"Open", false, false}, DialogCase{"Minimised", true, false},
                                           DialogCase{"MinimisedCoreEvents", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// During an update's wait (net answers only when the test lets it) the XEmbed icon's menu
// answers, as a D-Bus tray's does: "Listen bearbeiten" chosen meanwhile opens once the
// update has ended, and the update sets the clock as it would have.
TEST_F(XEmbedMenu, TheMenuAnswersDuringAnUpdateAndItsWindowOpensAfterIt)
{
    Panel panel(x, Host::XEmbed, bus.address());
    QString why;
    ASSERT_TRUE(panel.start(&why)) << why.toStdString();
    QTemporaryDir control;
    const QString answer = control.filePath(QStringLiteral("answer"));
    quorvel.extraEnvironment.insert(QStringLiteral("QUORVEL_NET_UNTIL"), answer);
    quorvel.writeIni("[Einstellungen]\ntray=1\nsn=0\nln=1\n[lnlist]\nnr=1\nnr1=PC\n");
    startProgram();
    QString icon;
    ASSERT_TRUE(waitUntil([&] { return !(icon = xembedIcon()).isEmpty(); }, XSession::kWaitMs)) << "no icon; " << output();
    ASSERT_TRUE(choose(icon, kShow));
    const QString main = x.waitForWindow(kMainWindow);
    ASSERT_FALSE(main.isEmpty()) << output();
    ASSERT_TRUE(x.activate(main));
    // The main window opens with the focus on "Zeit aktualisieren!".
    ASSERT_TRUE(x.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return quorvel.netRuns() == 1; }, XSession::kWaitMs)) << output();

    ASSERT_TRUE(choose(icon, kLists)) << "the menu did not open during the update";
    // Once the menu is up again, the earlier choice has had its turn.
    ASSERT_TRUE(openMenu(icon)) << "the menu did not open again; " << output();
    ASSERT_TRUE(x.key(QStringLiteral("Escape")));
    EXPECT_TRUE(x.visibleWindows(kListEditor).isEmpty()) << "the editor opened during the update";
    EXPECT_TRUE(quorvel.clockCalls().empty());

    QFile release(answer);
    ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    EXPECT_FALSE(x.waitForWindow(kListEditor).isEmpty()) << "the editor did not open after the update; " << output();
    ASSERT_TRUE(waitUntil([&] { return quorvel.clockCalls().size() == 1; }, XSession::kWaitMs)) << output();
    EXPECT_EQ(quorvel.netRuns(), 1);
    EXPECT_EQ(quorvel.netArguments(0).value_or(QStringList()).value(2), QStringLiteral("--server=PC"));
}

} // namespace
