// The built program on sway, a Wayland desktop where the compositor alone stacks the
// windows and gives the focus: which window has it is read from sway's own tree.
#include "Harness.h"
#include "support/DisplaySession.h"
#include "support/WaitUntil.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

namespace {

const QString kMainWindow = QStringLiteral("Quorvel 2.2");
const QString kListEditor = QStringLiteral("Listen bearbeiten...");

// A StatusNotifierItem watcher with its host registered, as a panel runs it, on the
// desktop's session bus (tests/display/status-notifier-watcher.py); and the menu of the
// icon it took, as the panel would show it.
class Tray {
public:
    explicit Tray(const QString &busAddress)
        : m_address(busAddress), m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("sway-test-tray")))
    {
    }
    ~Tray()
    {
        stop();
        QDBusConnection::disconnectFromBus(QStringLiteral("sway-test-tray"));
    }

    bool start(QString *why)
    {
        m_watcher = std::make_unique<QProcess>();
        m_watcher->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_watcher->start(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/display/status-notifier-watcher.py"), {m_address});
        const bool ready = waitUntil([&] { return read().contains("ready\n") || m_watcher->state() == QProcess::NotRunning; },
                                     DisplaySession::kWaitMs);
        if (!ready || m_watcher->state() == QProcess::NotRunning) {
            *why = QStringLiteral("the watcher did not start: ") + QString::fromLocal8Bit(m_output);
            return false;
        }
        return true;
    }

    // The panel ends (SIGKILL), as when it crashes or the user quits it.
    void stop()
    {
        if (!m_watcher)
            return;
        m_watcher->kill();
        m_watcher->waitForFinished(5000);
        m_watcher.reset();
    }

    // The bus name of the icon the watcher took last; empty before one registered.
    QString item()
    {
        QString name;
        for (const QByteArray &line : read().split('\n')) {
            if (line.startsWith("item "))
                name = QString::fromLatin1(line.mid(5));
        }
        return name;
    }

    // Clicks the entry of the icon's menu with that label, as the panel does; false
    // with the reason when the menu has no such entry or did not answer.
    bool click(const QString &label, QString *why)
    {
        const QDBusMessage menu = m_bus.call(QDBusMessage::createMethodCall(
            item(), QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get")) << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu"));
        if (menu.type() != QDBusMessage::ReplyMessage) {
            *why = QStringLiteral("the icon names no menu: ") + menu.errorMessage();
            return false;
        }
        const QString path = menu.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
        QDBusMessage layout = m_bus.call(
            QDBusMessage::createMethodCall(item(), path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"))
            << 0 << -1 << QStringList());
        if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2) {
            *why = QStringLiteral("the menu gave no layout: ") + layout.errorMessage();
            return false;
        }
        std::map<QString, int> ids;
        collect(layout.arguments().at(1).value<QDBusArgument>(), ids);
        if (!ids.count(label)) {
            *why = QStringLiteral("the menu has no entry ") + label;
            return false;
        }
        const QDBusMessage clicked = m_bus.call(
            QDBusMessage::createMethodCall(item(), path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"))
            << ids.at(label) << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u);
        if (clicked.type() != QDBusMessage::ReplyMessage) {
            *why = QStringLiteral("the click was refused: ") + clicked.errorMessage();
            return false;
        }
        return true;
    }

private:
    // A menu layout (ia{sv}av): the entry's id, its properties, its children.
    static void collect(const QDBusArgument &entry, std::map<QString, int> &ids)
    {
        int id = 0;
        QVariantMap properties;
        entry.beginStructure();
        entry >> id >> properties;
        if (const QString label = properties.value(QStringLiteral("label")).toString(); !label.isEmpty())
            ids[QString(label).remove(QLatin1Char('_'))] = id;
        entry.beginArray();
        while (!entry.atEnd()) {
            QDBusVariant child;
            entry >> child;
            collect(child.variant().value<QDBusArgument>(), ids);
        }
        entry.endArray();
        entry.endStructure();
    }

    const QByteArray &read()
    {
        if (m_watcher)
            m_output += m_watcher->readAllStandardOutput();
        return m_output;
    }

    QString m_address;
    QDBusConnection m_bus;
    std::unique_ptr<QProcess> m_watcher;
    QByteArray m_output;
};

class OnSway : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(quorvel.isValid());
        QString why;
        if (!sway.start(&why)) {
            if (mustNotSkip())
                FAIL() << why.toStdString();
            GTEST_SKIP() << "no sway here: " << why.toStdString();
        }
        quorvel.extraEnvironment = sway.programEnvironment();
        quorvel.sessionBusAddress = sway.sessionBusAddress();
    }

    void TearDown() override
    {
        if (HasFailure()) {
            std::cerr << "windows on sway:\n";
            for (const SwayWindow &w : sway.swayWindows())
                std::cerr << "  " << w.title.toStdString() << (w.focused ? "  (focused)" : "") << '\n';
            if (m_process)
                std::cerr << "program's standard error:\n"
                          << QString::fromLocal8Bit(m_process->readAllStandardError()).right(3000).toStdString() << '\n';
        }
    }

    std::optional<SwayWindow> window(const QString &title) const
    {
        for (const SwayWindow &w : sway.swayWindows()) {
            if (w.title == title)
                return w;
        }
        return std::nullopt;
    }

    // Waits until the window with that title has the focus; false when it does not
    // come there.
    bool focusComesTo(const QString &title)
    {
        return waitUntil(
            [&] {
                const std::optional<SwayWindow> focused = sway.focusedSwayWindow();
                return focused && focused->title == title;
            },
            DisplaySession::kWaitMs);
    }

    QString focusedTitle() const
    {
        const std::optional<SwayWindow> focused = sway.focusedSwayWindow();
        return focused ? focused->title : QStringLiteral("(none)");
    }

    DisplaySession sway{DisplaySession::Kind::Sway}; // declared first: the program ends before its display
    ProgramRun quorvel;
    QProcess *m_process = nullptr;
};

// The ways the hidden main window comes back while a modal window is open; and the
// main window, back, given the focus by the user.
enum class Back { TrayMenu, SecondStart, PanelEnds, MainWindowFocused };

std::string backName(Back b)
{
    static const char *const names[] = {"TrayMenuAnzeigen", "SecondStart", "PanelEnds", "MainWindowFocused"};
    return names[static_cast<int>(b)];
}
void PrintTo(Back b, std::ostream *os) { *os << backName(b); }

class MainWindowBackOverAModal : public OnSway, public ::testing::WithParamInterface<Back> {};

// With the main window hidden in the tray and the list editor open from the tray menu,
// the main window comes back; the modal window is the one with the focus, on top.
TEST_P(MainWindowBackOverAModal, LeavesTheFocusWithTheModalWindow)
{
    Tray tray(sway.sessionBusAddress());
    QString why;
    ASSERT_TRUE(tray.start(&why)) << why.toStdString();
    quorvel.writeIni("[Einstellungen]\ntray=1\n");
    m_process = &quorvel.start({QStringLiteral("/s")});
    ASSERT_TRUE(waitUntil([&] { return !tray.item().isEmpty(); }, DisplaySession::kWaitMs)) << "no icon";
    ASSERT_FALSE(window(kMainWindow).has_value()) << "the main window shows beside the icon";

    ASSERT_TRUE(tray.click(QStringLiteral("Listen bearbeiten"), &why)) << why.toStdString();
    ASSERT_TRUE(focusComesTo(kListEditor)) << "the list editor did not open with the focus";
    std::unique_ptr<ProgramRun> again;
    switch (GetParam()) {
    case Back::TrayMenu:
    case Back::MainWindowFocused:
        ASSERT_TRUE(tray.click(QStringLiteral("Anzeigen"), &why)) << why.toStdString();
        break;
    case Back::SecondStart:
        again = std::make_unique<ProgramRun>();
        again->extraEnvironment = quorvel.extraEnvironment;
        again->sessionBusAddress = sway.sessionBusAddress();
        {
            const RunResult second = again->run({QStringLiteral("/s")}, DisplaySession::kWaitMs);
            ASSERT_TRUE(second.endedByItself && second.exitCode == 0) << second.standardError.toStdString();
        }
        break;
    case Back::PanelEnds:
        tray.stop();
        break;
    }
    ASSERT_TRUE(waitUntil([&] { return window(kMainWindow).has_value(); }, DisplaySession::kWaitMs))
        << "the main window did not come back";
    // Sway gives a window that maps the focus and puts it on top: the modal window
    // must take both back.
    EXPECT_TRUE(focusComesTo(kListEditor)) << "the focus is with " << focusedTitle().toStdString();
    if (GetParam() != Back::MainWindowFocused)
        return;
    // A click on the main window: sway gives it the focus and puts it on top (the
    // program may have taken both back before the tree can be read).
    ASSERT_TRUE(sway.swayCommand(QStringLiteral("[title=\"^Quorvel 2\\.2$\"] focus"), &why)) << why.toStdString();
    EXPECT_TRUE(focusComesTo(kListEditor)) << "the focus is with " << focusedTitle().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ways, MainWindowBackOverAModal,
                         ::testing::Values(Back::TrayMenu, Back::SecondStart, Back::PanelEnds, Back::MainWindowFocused),
                         [](const auto &info) { return backName(info.param); });

TEST_F(OnSway, TheMainWindowOpensWithTheFocus)
{
    m_process = &quorvel.start({QStringLiteral("/s")});
    ASSERT_TRUE(focusComesTo(kMainWindow)) << "the focus is with " << focusedTitle().toStdString();
    EXPECT_EQ(sway.focusedSwayWindow()->pid, m_process->processId());
}

} // namespace
