// Waiting for the network: the unattended update waits for it, the window's button never does.
#include "support/GuiFixture.h"

#include "app/CommandLine.h"
#include "app/Forms.h"
#include "app/Unit1.h"
#include "app/units.h"
#include "support/Namespace.h"
#include "support/PrivateBus.h"

#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstring>

namespace {

const ProcessResult kNetNoNetwork{true, false, 255, "Can't contact server PC. Error NT_STATUS_NETWORK_UNREACHABLE\n", {}};
const ProcessResult kNetTime{true, false, 0, "022904532028.15\n", {}};

class NetworkWaitTest : public GuiFixture {
protected:
    void TearDown() override
    {
        appSwitches() = {};
        GuiFixture::TearDown();
    }
};

TEST_F(NetworkWaitTest, UnattendedNetworkPcUpdateAsksAgainUntilTheNetworkIsThere)
{
    writeIni("[Einstellungen]\nsn=0\nln=1\n[lnlist]\nnr=1\nnr1=PC\n");
    processResult = kNetNoNetwork;
    createWindows();
    QSignalSpy ends(Form1, &TForm1::programEnds);
    QTimer::singleShot(2500, [this] { processResult = kNetTime; });
    appSwitches() = parseSwitches({QStringLiteral("/a"), QStringLiteral("/s")});
    QElapsedTimer waited;
    waited.start();
    start->Cref1();
    EXPECT_GE(waited.elapsed(), 2500);
    EXPECT_GE(processes.size(), 2u);
    EXPECT_LE(processes.size(), 5u) << "asked more often than about once a second";
    EXPECT_EQ(clockCalls.size(), 1u);
    EXPECT_TRUE(Form1->lastUpdateDone());
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(notifications.empty());
    EXPECT_EQ(ends.count(), 1);
}

// Where NetworkManager runs, its report of a change ends the wait before the next look.
TEST_F(NetworkWaitTest, NetworkManagerReportingAChangeWakesTheWait)
{
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.start()) << bus.errorString().toStdString();
    // The program's system bus, before anything in this process has used one.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());
    QDBusConnection manager = QDBusConnection::connectToBus(bus.address(), QStringLiteral("network-manager"));
    ASSERT_TRUE(manager.registerService(QStringLiteral("org.freedesktop.NetworkManager")));
    writeIni("[Einstellungen]\nsn=0\nln=1\n[lnlist]\nnr=1\nnr1=PC\n");
    processResult = kNetNoNetwork;
    createWindows();
    QElapsedTimer waited;
    QTimer::singleShot(300, [this] { processResult = kNetTime; });
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&manager] {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/NetworkManager"),
                                                         QStringLiteral("org.freedesktop.NetworkManager"),
                                                         QStringLiteral("StateChanged"));
        signal << 70u; // connected
        manager.send(signal);
    });
    report.start(100);
    appSwitches() = parseSwitches({QStringLiteral("/a"), QStringLiteral("/s")});
    waited.start();
    start->Cref1();
    EXPECT_LT(waited.elapsed(), 900) << "waited for the next look instead";
    EXPECT_GE(processes.size(), 2u);
    EXPECT_EQ(clockCalls.size(), 1u);
    EXPECT_TRUE(Form1->lastUpdateDone());
    QDBusConnection::disconnectFromBus(QStringLiteral("network-manager"));
}

// The button reports at once what is missing, in a text of its own.
TEST_F(NetworkWaitTest, TheButtonDoesNotWait)
{
    struct Case {
        const char *name;
        bool server;
        const char *text;
    };
    const Case cases[] = {
        {"server", true,
         "Keine Netzwerkverbindung: Der Server 127.0.0.1 ist nicht erreichbar.\rBitte stellen Sie eine Verbindung zum "
         "Netzwerk her und versuchen Sie es erneut."},
        {"network PC", false,
         "Keine Netzwerkverbindung: Der Netzwerk-PC PC ist nicht erreichbar.\rBitte stellen Sie eine Verbindung zum "
         "Netzwerk her und versuchen Sie es erneut.\rCan't contact server PC. Error NT_STATUS_NETWORK_UNREACHABLE"},
    };
    createWindows();
    Form1->show();
    ASSERT_TRUE(enterNetworkWithoutLoopback()) << std::strerror(errno);
    processResult = kNetNoNetwork;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        processes.clear();
        (c.server ? Form1->sn() : Form1->ln())->setChecked(true);
        Form1->sntext()->setEditText(QStringLiteral("127.0.0.1"));
        Form1->lntext()->setEditText(QStringLiteral("PC"));
        QElapsedTimer took;
        took.start();
        QTest::mouseClick(Form1->findChild<QPushButton *>("Button1"), Qt::LeftButton);
        EXPECT_LT(took.elapsed(), 1000);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, MsgKind::Error);
        EXPECT_EQ(messages[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(processes.size(), c.server ? 0u : 1u);
        EXPECT_TRUE(clockCalls.empty());
    }
}

} // namespace
