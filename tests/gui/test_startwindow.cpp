// The start window: loading the lists into the main window, the tray icon and
// its menu, and the start decision.
#include "support/GuiFixture.h"

#include "app/CommandLine.h"
#include "app/Forms.h"
#include "app/Unit1.h"
#include "app/units.h"
#include "app/unitspl.h"
#include "platform/NotificationArea.h"
#include "platform/SingleInstance.h"
#include "support/WaitUntil.h"

#include <QAction>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QMenu>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <functional>

namespace {

QStringList items(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

class StartWindowTest : public GuiFixture {
protected:
    void TearDown() override
    {
        appSwitches() = {};
        GuiFixture::TearDown();
    }
};

TEST_F(StartWindowTest, SourceChoiceFollowsTheStoredValuesInOrder)
{
    struct Case {
        const char *ini;
        bool sn;
        bool ln;
    };
    const Case cases[] = {
        {"", true, false},                                    // no file: server source
        {"[Einstellungen]\nsn=1\nln=1\n", false, true},        // ln is applied last and wins
        {"[Einstellungen]\nsn=0\nln=0\n", false, false},       // neither
        {"[Einstellungen]\nsn=0\nln=1\n", false, true},
        {"[einstellungen]\nSN=ja\nLN=-1\n", false, true},       // any letter case; "ja" is the default
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        writeIni(c.ini);
        createWindows();
        EXPECT_EQ(Form1->sn()->isChecked(), c.sn);
        EXPECT_EQ(Form1->ln()->isChecked(), c.ln);
        destroyForms();
    }
}

TEST_F(StartWindowTest, ListsFollowTheStoredCounts)
{
    struct Case {
        const char *ini;
        QStringList servers;
    };
    const Case cases[] = {
        {"[snlist]\nnr=0\nnr1=a\n", {}},
        {"[snlist]\nnr=-1\nnr1=a\n", {}},
        {"[snlist]\nnr1=a\n", {}},
        {"[snlist]\nnr=abc\nnr1=a\n", {}},
        {"[snlist]\nnr=3\nnr1=a\n", {"a", "", ""}},
        {"[snlist]\nnr=3\nnr1=a\nnr2=\nnr3= c \n", {"a", "", "c"}},
        {"[snlist]\nnr=2\nnr1=b\nnr2=a\nnr3=left over\n", {"b", "a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        writeIni(c.ini);
        createWindows();
        EXPECT_EQ(items(Form1->sntext()), c.servers);
        destroyForms();
    }
}

TEST_F(StartWindowTest, NeustartChangesTheListsButNotTheVisibleFields)
{
    writeIni("[snlist]\nnr=1\nnr1=old\n[lnlist]\nnr=1\nnr1=OLDPC\n");
    createWindows();
    Form1->show();
    Form1->sntext()->setEditText(QStringLiteral("typed server"));
    writeIni("[snlist]\nnr=2\nnr1=new1\nnr2=new2\n[lnlist]\nnr=0\n");
    start->neustart();
    EXPECT_EQ(items(Form1->sntext()), (QStringList{"new1", "new2"}));
    EXPECT_TRUE(items(Form1->lntext()).isEmpty());
    EXPECT_EQ(Form1->sntext()->currentText(), QStringLiteral("typed server"));
    EXPECT_EQ(Form1->lntext()->currentText(), QStringLiteral("OLDPC"));
}

TEST_F(StartWindowTest, TrayRequestsInTheirCurrentStateChangeNothing)
{
    createWindows();
    start->tray(false);
    EXPECT_FALSE(start->trayIconShown());
    EXPECT_FALSE(Form1->hideOnClose());

    start->tray(true);
    EXPECT_TRUE(start->trayIconShown());
    EXPECT_TRUE(Form1->hideOnClose());
    QSystemTrayIcon *icon = start->trayIcon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Quorvel 2.2"));
    EXPECT_EQ(icon->contextMenu(), start->PopupMenu1());

    // A second request leaves icon and flag alone even when someone cleared the flag.
    Form1->tray(false);
    start->tray(true);
    EXPECT_FALSE(Form1->hideOnClose());
    start->tray(false);
    EXPECT_FALSE(start->trayIconShown());
}

TEST_F(StartWindowTest, LeftClickShowsTheWindowAndResetsItsFieldsOnlyWhenHidden)
{
    writeIni("[snlist]\nnr=1\nnr1=first\n[lnlist]\nnr=1\nnr1=PC1\n");
    createWindows();
    start->AddTrayIcon();
    Form1->sntext()->setEditText(QStringLiteral("typed"));
    start->TrayIconMessage(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_EQ(Form1->sntext()->currentText(), QStringLiteral("first"));

    Form1->sntext()->setEditText(QStringLiteral("typed again"));
    start->TrayIconMessage(QSystemTrayIcon::Trigger);
    EXPECT_EQ(Form1->sntext()->currentText(), QStringLiteral("typed again"));

    // Other events are ignored.
    Form1->hide();
    for (auto reason : {QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Context})
        start->TrayIconMessage(reason);
    EXPECT_FALSE(Form1->isVisible());
}

TEST_F(StartWindowTest, PopupMenuHasItsItemsWithPictures)
{
    createWindows();
    QMenu *menu = start->PopupMenu1();
    const QList<QAction *> actions = menu->actions();
    ASSERT_EQ(actions.size(), 5);
    const char *names[] = {"Anzeigen1", "Listenbearbeiten1", "Einstellungen1", "N1", "Beenden1"};
    const char *texts[] = {"Anzeigen", "Listen bearbeiten", "Einstellungen", "", "Beenden"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(actions[i]->objectName(), QString::fromLatin1(names[i]));
        EXPECT_EQ(actions[i]->text(), QString::fromLatin1(texts[i]));
        EXPECT_EQ(actions[i]->isSeparator(), i == 3);
        if (i != 3) {
            EXPECT_FALSE(actions[i]->icon().isNull());
        }
    }
    EXPECT_EQ(menu->defaultAction(), actions[0]);
}

TEST_F(StartWindowTest, BeendenRemovesTheIconAndEndsTheProgramWritingTheChoice)
{
    writeIni("[Einstellungen]\nsn=0\nln=1\n");
    createWindows();
    QSignalSpy ends(Form1, &TForm1::programEnds);
    start->AddTrayIcon();
    Form1->show();
    Form1->sn()->setChecked(true);
    start->findChild<QAction *>("Beenden1")->trigger();
    EXPECT_FALSE(start->trayIconShown());
    EXPECT_FALSE(Form1->hideOnClose());
    EXPECT_EQ(ends.count(), 1);
    const QByteArray ini = readIni();
    EXPECT_TRUE(ini.contains("sn=1")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("ln=0")) << ini.toStdString();
}

TEST_F(StartWindowTest, NormalStartShowsTheMainWindowWhenNoIconCanBeShown)
{
    // Without a notification area, even with the tray option stored the program
    // must not end up invisible.
    notificationArea = false;
    for (const char *ini : {"", "[Einstellungen]\ntray=1\n"}) {
        SCOPED_TRACE(ini);
        writeIni(ini);
        createWindows();
        appSwitches() = parseSwitches({QStringLiteral("/s")});
        start->Cref1();
        EXPECT_TRUE(Form1->isVisible());
        EXPECT_FALSE(Form1->hideOnClose());
        EXPECT_FALSE(start->trayIconShown());
        EXPECT_FALSE(spl->isVisible());
        destroyForms();
    }
}

TEST_F(StartWindowTest, WithoutNotificationAreaTheTrayRequestLeavesAWindowThatEndsAtItsClose)
{
    notificationArea = false;
    createWindows();
    QSignalSpy ends(Form1, &TForm1::programEnds);
    Form1->show();
    start->tray(true);
    start->AddTrayIcon();
    EXPECT_FALSE(start->trayIconShown());
    EXPECT_FALSE(Form1->hideOnClose());
    EXPECT_TRUE(start->trayIcon() == nullptr || !start->trayIcon()->isVisible());
    EXPECT_TRUE(Form1->close());
    EXPECT_EQ(ends.count(), 1);
}

TEST_F(StartWindowTest, NotificationAreaGoneBringsTheWindowBackAndTheCloseEndsTheProgram)
{
    writeIni("[snlist]\nnr=1\nnr1=first\n");
    createWindows();
    QSignalSpy ends(Form1, &TForm1::programEnds);
    start->tray(true);
    ASSERT_TRUE(start->trayIconShown());
    ASSERT_FALSE(Form1->isVisible());

    // While the area is there, nothing changes.
    EXPECT_FALSE(waitUntil([] { return Form1->isVisible() || !start->trayIconShown(); }, 4500));

    notificationArea = false;
    notificationAreaProbeChanged();
    ASSERT_TRUE(waitUntil([] { return Form1->isVisible(); }, 10000)) << "the main window did not come back";
    EXPECT_FALSE(start->trayIconShown());
    EXPECT_FALSE(start->trayIcon()->isVisible());
    EXPECT_FALSE(Form1->hideOnClose());
    EXPECT_EQ(Form1->sntext()->currentText(), QStringLiteral("first")); // shown as by the icon's "Anzeigen"
    EXPECT_TRUE(Form1->close());
    EXPECT_EQ(ends.count(), 1);
}

// The panel comes back after a crash or a reload, or starts after Quorvel at log-on: the
// icon appears and tray mode goes on, the window shown meanwhile stays until it is closed.
TEST_F(StartWindowTest, TheIconComesWhenANotificationAreaComes)
{
    struct Case {
        const char *name;
        bool areaAtStart;
    };
    for (const Case c : {Case{"gone and back", true}, Case{"first there after the start", false}}) {
        SCOPED_TRACE(c.name);
        writeIni("[Einstellungen]\ntray=1\n");
        notificationArea = c.areaAtStart;
        createWindows();
        QSignalSpy ends(Form1, &TForm1::programEnds);
        appSwitches() = parseSwitches({QStringLiteral("/s")});
        start->Cref1();
        if (c.areaAtStart) {
            ASSERT_TRUE(start->trayIconShown());
            notificationArea = false;
            notificationAreaProbeChanged();
        }
        ASSERT_FALSE(start->trayIconShown());
        ASSERT_TRUE(Form1->isVisible());

        notificationArea = true;
        notificationAreaProbeChanged();
        EXPECT_TRUE(start->trayIconShown());
        ASSERT_NE(start->trayIcon(), nullptr);
        EXPECT_TRUE(start->trayIcon()->isVisible());
        EXPECT_TRUE(Form1->hideOnClose());
        EXPECT_TRUE(Form1->isVisible());
        // Closing the window hides it again; the program goes on.
        Form1->close();
        EXPECT_FALSE(Form1->isVisible());
        EXPECT_EQ(ends.count(), 0);
        destroyForms();
    }
}

TEST_F(StartWindowTest, AnIconSwitchedOffIsNotWatched)
{
    createWindows();
    start->tray(true);
    start->tray(false);
    notificationArea = false;
    notificationAreaProbeChanged();
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_FALSE(start->trayIconShown());
    // Nor does an area that comes bring it back.
    notificationArea = true;
    notificationAreaProbeChanged();
    EXPECT_FALSE(start->trayIconShown());

    // Switched on while no area exists, and off again before one comes.
    notificationArea = false;
    notificationAreaProbeChanged();
    start->tray(true);
    start->tray(false);
    notificationArea = true;
    notificationAreaProbeChanged();
    EXPECT_FALSE(start->trayIconShown());
    EXPECT_FALSE(Form1->hideOnClose());
}

TEST_F(StartWindowTest, UnattendedStartWithEmptyStoredServerReportsAndEnds)
{
    writeIni("[Einstellungen]\nsn=1\nln=0\n[snlist]\nnr=1\nnr1=\n");
    createWindows();
    QSignalSpy ends(Form1, &TForm1::programEnds);
    appSwitches() = parseSwitches({QStringLiteral("/a"), QStringLiteral("/s")});
    start->Cref1();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MsgKind::Error);
    EXPECT_EQ(messages[0].text,
              QStringLiteral("Es ist keine gültige SNTP-/NTP Server-Adresse gespeichert!\rBitte starten Sie das "
                             "Programm im Normal-Modus und speichern sie in der Server-Liste einen gültigen Server!"));
    EXPECT_TRUE(clockCalls.empty());
    EXPECT_EQ(ends.count(), 1);
    EXPECT_FALSE(Form1->lastUpdateDone());
}

TEST_F(StartWindowTest, UnattendedStartEndsEvenWhenTheFinalWriteIsRefused)
{
    writeIni("[Einstellungen]\nsn=0\nln=1\n[lnlist]\nnr=1\nnr1=PC\n");
    createWindows();
    qputenv("XDG_CONFIG_HOME", (iniPath() + QStringLiteral("/below-a-file")).toUtf8());
    QSignalSpy ends(Form1, &TForm1::programEnds);
    appSwitches() = parseSwitches({QStringLiteral("/s"), QStringLiteral("/a")});
    start->Cref1();
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].arguments.last(), QStringLiteral("--server=PC"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("In quorvel.ini kann nicht geschrieben werden."));
    EXPECT_EQ(ends.count(), 1);
    EXPECT_TRUE(Form1->lastUpdateDone());
}

// A failed unattended update at log-on is not silent: the desktop is notified, and
// where no notification service answers, an error box says it.
TEST_F(StartWindowTest, FailedUnattendedUpdateIsNotified)
{
    writeIni("[Einstellungen]\nsn=0\nln=1\n[lnlist]\nnr=1\nnr1=PC\n");
    for (const bool serviceAnswers : {true, false}) {
        SCOPED_TRACE(serviceAnswers ? "notification" : "no notification service");
        messages.clear();
        notifications.clear();
        notificationsShown = serviceAnswers;
        processResult = {true, false, 255, "Can't contact server PC. Error NT_STATUS_CONNECTION_REFUSED\n", {}};
        createWindows();
        QSignalSpy ends(Form1, &TForm1::programEnds);
        appSwitches() = parseSwitches({QStringLiteral("/a"), QStringLiteral("/s")});
        start->Cref1();
        const QString reason = QStringLiteral(
            "Die Zeit des Netzwerk-PCs PC konnte nicht gelesen werden: Can't contact server PC. Error "
            "NT_STATUS_CONNECTION_REFUSED");
        EXPECT_EQ(notifications, QStringList{reason});
        if (serviceAnswers) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].kind, MsgKind::Error);
        }
        EXPECT_EQ(ends.count(), 1);
        EXPECT_FALSE(Form1->lastUpdateDone());
        destroyForms();
    }
}

// A second start asks the running Quorvel for its window; during the start
// sequence the request waits for the start decision.
TEST_F(StartWindowTest, ASecondStartBringsTheMainWindowForward)
{
    writeIni("[Einstellungen]\ntray=1\n");
    createWindows();
    SingleInstance instance;
    QObject::connect(&instance, &SingleInstance::activationRequested, start, &Tstart::showOnRequest);
    appSwitches() = parseSwitches({QStringLiteral("/s")});
    instance.Activate();
    EXPECT_FALSE(Form1->isVisible()) << "shown before the start decision";
    start->Cref1();
    EXPECT_TRUE(Form1->isVisible());
    Form1->hide();
    instance.Activate();
    EXPECT_TRUE(Form1->isVisible());
}

} // namespace
