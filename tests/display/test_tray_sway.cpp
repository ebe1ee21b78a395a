// The tray icon on sway when the panel starts after the program, as at log-on: waybar's
// StatusNotifierItem tray, and a stand-in watcher whose host registers 1 s after its
// name (waybar takes the name first and registers its host a moment later). Qt decides
// at the first icon, once per run, whether a D-Bus tray exists: an icon made before the
// host is there never reaches the panel, while the close hides the window all the same.
#include "Harness.h"
#include "support/DisplaySession.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QTest>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>

namespace {

const QString kMainWindow = QStringLiteral("Quorvel 2.2");

enum class LatePanel { Waybar, StandInHostAfter1s };

std::string panelName(LatePanel p) { return p == LatePanel::Waybar ? "Waybar" : "StandInHostAfter1s"; }
void PrintTo(LatePanel p, std::ostream *os) { *os << panelName(p); }

class TrayOnSway : public ::testing::TestWithParam<LatePanel> {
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
        bus = QDBusConnection::connectToBus(sway.sessionBusAddress(), QStringLiteral("sway-tray-test"));
        ASSERT_TRUE(bus.isConnected());
    }

    void TearDown() override
    {
        if (HasFailure()) {
            std::cerr << "windows on sway:\n";
            for (const SwayWindow &w : sway.swayWindows())
                std::cerr << "  " << w.title.toStdString() << (w.focused ? "  (focused)" : "") << '\n';
            std::cerr << "program's standard error:\n" << standardError().right(3000).toStdString() << '\n';
        }
        if (standIn) {
            standIn->kill();
            standIn->waitForFinished(5000);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("sway-tray-test"));
    }

    QString standardError()
    {
        if (m_process)
            m_standardError += QString::fromLocal8Bit(m_process->readAllStandardError());
        return m_standardError;
    }

    bool mainWindowShown() const
    {
        for (const SwayWindow &w : sway.swayWindows()) {
            if (w.title == kMainWindow)
                return true;
        }
        return false;
    }

    bool startPanel(QString *why)
    {
        if (GetParam() == LatePanel::Waybar)
            return sway.startPanel(why);
        standIn = std::make_unique<QProcess>();
        standIn->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        standIn->start(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/display/status-notifier-watcher.py"),
                       {sway.sessionBusAddress(), QStringLiteral("--host-after"), QStringLiteral("1")});
        QByteArray out;
        const bool ready = waitUntil(
            [&] {
                out += standIn->readAllStandardOutput();
                return out.contains("ready\n") || standIn->state() == QProcess::NotRunning;
            },
            DisplaySession::kWaitMs);
        if (!ready || standIn->state() == QProcess::NotRunning) {
            *why = QStringLiteral("the watcher did not start: ") + QString::fromLocal8Bit(out);
            return false;
        }
        return true;
    }

    // The program's item among those the panel's watcher holds (a bus name, for waybar
    // with the object's path after it): the one its process owns.
    QString registeredItem()
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusMessage reply = bus.call(get, QDBus::Block, DisplaySession::kWaitMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        for (const QString &entry : reply.arguments().first().value<QDBusVariant>().variant().toStringList()) {
            const QString name = entry.section(QLatin1Char('/'), 0, 0);
            if (bus.interface()->servicePid(name).value() == m_process->processId())
                return name;
        }
        return {};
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

    DisplaySession sway{DisplaySession::Kind::Sway}; // declared first: the program ends before its display
    ProgramRun quorvel;
    QProcess *m_process = nullptr;
    QString m_standardError;
    std::unique_ptr<QProcess> standIn;
    QDBusConnection bus{QStringLiteral("unset")};
};

// The panel starts 3 s after the program: the icon reaches it, and closing the main
// window then hides it while the program runs on.
TEST_P(TrayOnSway, APanelThatStartsAfterTheProgramGetsTheIcon)
{
    quorvel.writeIni("[Einstellungen]\ntray=1\n");
    const QDeadlineTimer panelStarts(3000);
    m_process = &quorvel.start({QStringLiteral("/s")});
    // No panel yet: the program shows its window.
    ASSERT_TRUE(waitUntil([&] { return mainWindowShown(); }, DisplaySession::kWaitMs)) << "no main window";
    QTest::qWait(static_cast<int>(panelStarts.remainingTime()));
    QString why;
    ASSERT_TRUE(startPanel(&why)) << why.toStdString();

    QString item;
    ASSERT_TRUE(waitUntil([&] { return !(item = registeredItem()).isEmpty(); }, DisplaySession::kWaitMs))
        << "the icon did not reach the panel";
    EXPECT_EQ(itemTitle(item).toStdString(), "Quorvel");

    ASSERT_TRUE(sway.swayCommand(QStringLiteral("[title=\"^Quorvel 2\\.2$\"] kill"), &why)) << why.toStdString();
    EXPECT_TRUE(waitUntil([&] { return !mainWindowShown(); }, DisplaySession::kWaitMs)) << "the close did not hide the window";
    EXPECT_EQ(m_process->state(), QProcess::Running) << "the close ended the program";
    EXPECT_FALSE(standardError().contains(QStringLiteral("systemTrayWindowChanged"))) << "an X11 icon on Wayland";
}

INSTANTIATE_TEST_SUITE_P(Panels, TrayOnSway, ::testing::Values(LatePanel::Waybar, LatePanel::StandInHostAfter1s),
                         [](const auto &info) { return panelName(info.param); });

} // namespace
