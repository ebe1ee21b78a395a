// The tray icon on sway with waybar's StatusNotifierItem tray, in the orders a log-on, a
// panel's reload and a second panel bring, and with a stand-in watcher whose host comes
// later. Qt decides at the first icon, once per run, whether a D-Bus tray exists: an icon
// made before the host is there never reaches the panel. And at no moment may the
// watcher hold two items of the program: each item is seen as it registers, on the bus.
#include "ItemRegistrations.h"
#include "SwayFixture.h"
#include "support/ProcessActivity.h"
#include "support/StandInWatcher.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QTest>
#include <gtest/gtest.h>
#include <csignal>
#include <iostream>
#include <memory>

namespace {

const QString kMainWindow = kSwayMainWindow;

class TraySway : public SwayFixture {
protected:
    void SetUp() override
    {
        SwayFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        bus = QDBusConnection::connectToBus(sway.sessionBusAddress(), QStringLiteral("sway-tray-test"));
        ASSERT_TRUE(bus.isConnected());
        registrations = std::make_unique<ItemRegistrations>(sway.sessionBusAddress());
        QString why;
        ASSERT_TRUE(registrations->start(&why)) << why.toStdString();
        quorvel.writeIni("[Einstellungen]\ntray=1\n");
    }

    void TearDown() override
    {
        if (HasFailure() && registrations)
            std::cerr << "registrations on the bus:\n" << registrations->log().right(6000).toStdString() << '\n';
        SwayFixture::TearDown();
        QDBusConnection::disconnectFromBus(QStringLiteral("sway-tray-test"));
    }

    // The items of the program among those the panel's watcher holds (a bus name, for
    // waybar with the object's path after it): those its process owns.
    QStringList programItems()
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusMessage reply = bus.call(get, QDBus::Block, DisplaySession::kWaitMs);
        QStringList items;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return items;
        for (const QString &entry : reply.arguments().first().value<QDBusVariant>().variant().toStringList()) {
            const QString name = entry.section(QLatin1Char('/'), 0, 0);
            if (bus.interface()->servicePid(name).value() == m_pid)
                items << name;
        }
        return items;
    }

    QString itemTitle(const QString &item)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Title");
        const QDBusMessage reply = bus.call(get, QDBus::Block, DisplaySession::kWaitMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QStringLiteral("(no answer: %1)").arg(reply.errorMessage());
        return reply.arguments().first().value<QDBusVariant>().variant().toString();
    }

    QProcess &startProgram()
    {
        QProcess &process = quorvel.start({QStringLiteral("/s")});
        process.waitForStarted(10000);
        m_pid = process.processId();
        return process;
    }

    // The watcher now running holds one item of the program, registered once, and never
    // held two at a moment; checked once the program has done what it had started.
    void expectOneItem()
    {
        ASSERT_TRUE(waitUntil([&] { return registrations->registeredNow() >= 1; }, DisplaySession::kWaitMs))
            << "the icon did not reach the panel";
        ASSERT_TRUE(waitUntilSettled(m_pid, DisplaySession::kWaitMs)) << "the program never settled";
        EXPECT_EQ(registrations->mostAtOnce(), 1) << "two items of the program at once";
        EXPECT_EQ(registrations->repeated(), 0) << "an item registered twice with one watcher";
        EXPECT_EQ(registrations->registeredNow(), 1);
        const QStringList items = programItems();
        ASSERT_EQ(items.size(), 1) << items.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(itemTitle(items.first()).toStdString(), "Quorvel");
    }

    // Tray mode goes on: the close hides the window, and the program runs on.
    void expectTrayMode()
    {
        if (shown(kMainWindow)) {
            QString why;
            ASSERT_TRUE(sway.swayCommand(QStringLiteral("[title=\"^Quorvel 2\\.2$\"] kill"), &why)) << why.toStdString();
            EXPECT_TRUE(waitUntil([&] { return !shown(kMainWindow); }, DisplaySession::kWaitMs))
                << "the close did not hide the window";
        }
        EXPECT_TRUE(quorvel.running()) << "the program ended";
        EXPECT_FALSE(quorvel.standardError().contains(QStringLiteral("systemTrayWindowChanged"))) << "an X11 icon on Wayland";
    }

    QDBusConnection bus{QStringLiteral("unset")};
    std::unique_ptr<ItemRegistrations> registrations;
    qint64 m_pid = 0;
};

// The order of every log-on: waybar runs, and the program starts a moment later, while
// waybar's watcher may have its name but not yet its host.
class WaybarFirst : public TraySway, public ::testing::WithParamInterface<int> {};

TEST_P(WaybarFirst, TheProgramStartingLaterShowsOneIcon)
{
    QString why;
    const QDeadlineTimer programStarts(GetParam());
    ASSERT_NE(sway.spawnWaybar(&why), nullptr) << why.toStdString();
    QTest::qWait(static_cast<int>(programStarts.remainingTime()));
    startProgram();
    expectOneItem();
    expectTrayMode();
}

INSTANTIATE_TEST_SUITE_P(Delays, WaybarFirst, ::testing::Values(500, 1000, 1500, 3000),
                         [](const auto &info) { return std::to_string(info.param) + "ms"; });

TEST_F(TraySway, WaybarAfterTheProgramGetsOneIcon)
{
    startProgram();
    // No panel yet: the program shows its window.
    ASSERT_TRUE(waitUntil([&] { return shown(kMainWindow); }, DisplaySession::kWaitMs)) << "no main window";
    QString why;
    ASSERT_TRUE(sway.startPanel(&why)) << why.toStdString();
    expectOneItem();
    expectTrayMode();
}

// waybar reloads (SIGUSR2): its watcher gives up the name and takes it again, and its
// host registers anew. The item goes to the new watcher, once, and the old one is gone.
TEST_F(TraySway, AWaybarReloadLeavesOneIcon)
{
    QString why;
    QProcess *waybar = sway.spawnWaybar(&why);
    ASSERT_NE(waybar, nullptr) << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return sway.trayHostRegistered(); }, DisplaySession::kWaitMs)) << "waybar's tray did not start";
    startProgram();
    expectOneItem();
    for (int reload = 1; reload <= 2; ++reload) {
        SCOPED_TRACE(reload);
        const int owners = registrations->watcherOwners();
        ASSERT_EQ(::kill(static_cast<pid_t>(waybar->processId()), SIGUSR2), 0);
        ASSERT_TRUE(waitUntil([&] { return registrations->watcherOwners() > owners; }, DisplaySession::kWaitMs))
            << "waybar did not take the name again";
        expectOneItem();
    }
    expectTrayMode();
}

// A second waybar takes the watcher's name from the first; then the first ends.
TEST_F(TraySway, TwoWaybarsShowOneIcon)
{
    QString why;
    ASSERT_TRUE(sway.startPanel(&why)) << why.toStdString();
    startProgram();
    expectOneItem();
    QProcess *second = sway.spawnWaybar(&why);
    ASSERT_NE(second, nullptr) << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return registrations->watcherOwners() == 2; }, DisplaySession::kWaitMs))
        << "the second waybar did not take the name";
    expectOneItem();
    sway.killPanel();
    ASSERT_TRUE(waitUntilSettled(m_pid, DisplaySession::kWaitMs));
    expectOneItem();
    expectTrayMode();
}

// The log-on case: the panel's watcher holds its name, but its host has not registered
// yet. No icon can show: the program shows its window; once the host registers, the icon
// comes, once, and the close hides the window.
TEST_F(TraySway, AWatcherWithoutAHostYetGetsTheIconOnceItsHostComes)
{
    StandInWatcher watcher(sway.sessionBusAddress());
    QString why;
    ASSERT_TRUE(watcher.start(&why, -1)) << why.toStdString();
    startProgram();
    ASSERT_TRUE(waitUntil([&] { return shown(kMainWindow); }, DisplaySession::kWaitMs))
        << "no main window while the watcher has no host";
    ASSERT_TRUE(waitUntilSettled(m_pid, DisplaySession::kWaitMs));
    EXPECT_EQ(registrations->registrations(), 0) << "an item registered with a watcher without a host";

    watcher.registerHost();
    ASSERT_TRUE(waitUntil([&] { return watcher.itemLive(); }, DisplaySession::kWaitMs)) << "the icon did not come";
    expectOneItem();
    EXPECT_EQ(watcher.registrations().size(), 1);
    EXPECT_EQ(watcher.itemTitle().toStdString(), "Quorvel");
    expectTrayMode();
}

// The panel starts 3 s after the program: the icon reaches it, and closing the main
// window then hides it while the program runs on. waybar, and a stand-in watcher whose
// host registers 1 s after its name (waybar takes the name first and registers its host
// a moment later).
enum class LatePanel { Waybar, StandInHostAfter1s };

std::string panelName(LatePanel p) { return p == LatePanel::Waybar ? "Waybar" : "StandInHostAfter1s"; }
void PrintTo(LatePanel p, std::ostream *os) { *os << panelName(p); }

class TrayOnSway : public TraySway, public ::testing::WithParamInterface<LatePanel> {};

TEST_P(TrayOnSway, APanelThatStartsAfterTheProgramGetsTheIcon)
{
    const QDeadlineTimer panelStarts(3000);
    startProgram();
    // No panel yet: the program shows its window.
    ASSERT_TRUE(waitUntil([&] { return shown(kMainWindow); }, DisplaySession::kWaitMs)) << "no main window";
    QTest::qWait(static_cast<int>(panelStarts.remainingTime()));
    QString why;
    StandInWatcher standIn(sway.sessionBusAddress());
    if (GetParam() == LatePanel::Waybar) {
        ASSERT_TRUE(sway.startPanel(&why)) << why.toStdString();
    } else {
        ASSERT_TRUE(standIn.start(&why, 1)) << why.toStdString();
    }
    QStringList items;
    ASSERT_TRUE(waitUntil([&] { return !(items = programItems()).isEmpty(); }, DisplaySession::kWaitMs))
        << "the icon did not reach the panel";
    EXPECT_EQ(itemTitle(items.first()).toStdString(), "Quorvel");
    expectTrayMode();
}

INSTANTIATE_TEST_SUITE_P(Panels, TrayOnSway, ::testing::Values(LatePanel::Waybar, LatePanel::StandInHostAfter1s),
                         [](const auto &info) { return panelName(info.param); });

} // namespace
