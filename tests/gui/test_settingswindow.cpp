// The settings window: the tray option written at every close, the icon switched
// after a click, the autostart entry, and the refused modal show.
#include "support/GuiFixture.h"

#include "app/AppFont.h"

#include "app/Forms.h"
#include "app/Unit1.h"
#include "app/units.h"
#include "dialogs/Unit3.h"
#include "platform/Errors.h"
#include "platform/Modal.h"
#include "settings/IniFile.h"
#include "support/WaitUntil.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

namespace {

QWidget *nextTabStop(QWidget *from)
{
    for (QWidget *w = from->nextInFocusChain(); w != from; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->window() == from->window())
            return w;
    }
    return from;
}

enum class Close { OkButton, CloseBox, Escape };

const char *name(Close how)
{
    switch (how) {
    case Close::OkButton: return "OK";
    case Close::CloseBox: return "close box";
    case Close::Escape: return "Escape";
    }
    return "";
}

class SettingsWindowTest : public GuiFixture {
protected:
    QPushButton *button(const char *objectName) const { return Form3->findChild<QPushButton *>(objectName); }
    QCheckBox *box() const { return Form3->CheckBox4(); }
    void clickBox() { QTest::mouseClick(box(), Qt::LeftButton); }

    void closeWindow(Close how)
    {
        switch (how) {
        case Close::OkButton: QTest::mouseClick(button("Button1"), Qt::LeftButton); break;
        case Close::CloseBox: Form3->close(); break;
        case Close::Escape: QTest::keyClick(Form3, Qt::Key_Escape); break;
        }
    }

    // The stored tray option, or nothing when the key is absent.
    std::optional<bool> storedTray() const
    {
        IniData ini(readIni());
        if (ini.ReadBool("Einstellungen", "tray", false) != ini.ReadBool("Einstellungen", "tray", true))
            return std::nullopt;
        return ini.ReadBool("Einstellungen", "tray", false);
    }

    // Shows the window modally (as the main menu does), runs the user's part and
    // checks that the modal showing ended.
    void runModal(const std::function<void()> &user)
    {
        whenIdle([&] {
            user();
            if (Form3->isVisible()) // safety net: never leave a modal loop running
                whenIdle([] { Form3->hide(); }, 100);
        });
        EXPECT_TRUE(guarded([&] { showModal(Form3); }));
    }

    QString autostartFile() const { return configDir() + QStringLiteral("/autostart/Quorvel.desktop"); }
};

TEST_F(SettingsWindowTest, ShowAndCloseWithoutAClickWritesTheOptionAndSwitchesNothing)
{
    struct Case {
        const char *ini;
        bool expected;
    };
    const Case cases[] = {{"", false}, {"[Einstellungen]\ntray=1\n", true}, {"[Einstellungen]\ntray=0\n", false}};
    for (const Case &c : cases) {
        for (Close how : {Close::OkButton, Close::CloseBox, Close::Escape}) {
            for (bool modal : {false, true}) {
                SCOPED_TRACE(std::string(c.ini) + " / " + name(how) + (modal ? " / modal" : " / modeless"));
                QFile::remove(iniPath());
                if (*c.ini)
                    writeIni(c.ini);
                createWindows();
                EXPECT_EQ(box()->isChecked(), c.expected);
                if (modal) {
                    runModal([&] { closeWindow(how); });
                } else {
                    Form3->show();
                    closeWindow(how);
                }
                EXPECT_FALSE(Form3->isVisible());
                EXPECT_EQ(storedTray(), std::optional<bool>(c.expected)); // written, also when it was absent
                EXPECT_FALSE(start->trayIconShown());
                EXPECT_FALSE(Form1->isVisible());
                EXPECT_TRUE(messages.empty());
                destroyForms();
            }
        }
    }
}

TEST_F(SettingsWindowTest, TwoClicksBackToTheFormerStateStillSwitchTheIcon)
{
    struct Case {
        bool stored;     // the box's state, before and after the two clicks
        bool iconBefore; // the program already lives in the tray
        bool mainShown;  // the main window afterwards
    };
    const Case cases[] = {
        {false, true, true},   // icon removed, main window shown
        {false, false, true},  // nothing to remove, main window shown all the same
        {true, false, false},  // icon registered, main window left hidden
        {true, true, false},   // already there: nothing changes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "stored " << c.stored << ", icon " << c.iconBefore);
        writeIni(c.stored ? "[Einstellungen]\ntray=1\n" : "[Einstellungen]\ntray=0\n");
        createWindows();
        if (c.iconBefore)
            start->tray(true);
        Form3->show();
        clickBox();
        clickBox();
        EXPECT_EQ(box()->isChecked(), c.stored);
        EXPECT_TRUE(Form3->trayOptionClicked());
        closeWindow(Close::OkButton);
        EXPECT_EQ(start->trayIconShown(), c.stored);
        EXPECT_EQ(Form1->hideOnClose(), c.stored);
        EXPECT_EQ(Form1->isVisible(), c.mainShown);
        EXPECT_EQ(storedTray(), std::optional<bool>(c.stored));
        destroyForms();
    }
}

TEST_F(SettingsWindowTest, AClickCountsOnlyForTheShowingItHappenedIn)
{
    createWindows();
    Form3->show();
    clickBox();
    closeWindow(Close::OkButton);
    EXPECT_TRUE(start->trayIconShown());
    // The icon is removed elsewhere; a later showing without a click must not bring it back.
    start->tray(false);
    Form3->show();
    EXPECT_FALSE(Form3->trayOptionClicked());
    closeWindow(Close::OkButton);
    EXPECT_FALSE(start->trayIconShown());
    EXPECT_EQ(storedTray(), std::optional<bool>(true));
}

TEST_F(SettingsWindowTest, CheckingWithTheMainWindowShownKeepsItVisibleThenItHides)
{
    createWindows();
    Form1->show();
    runModal([&] {
        clickBox();
        closeWindow(Close::OkButton);
    });
    EXPECT_TRUE(start->trayIconShown());
    EXPECT_TRUE(Form1->isVisible());
    Form1->close();
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_TRUE(start->trayIconShown());
}

TEST_F(SettingsWindowTest, ClearingFromTheTrayMenuRemovesTheIconAndShowsTheMainWindow)
{
    writeIni("[Einstellungen]\ntray=1\n");
    createWindows();
    start->tray(true);
    start->Einstellungen1Click();
    ASSERT_TRUE(Form3->isVisible());
    EXPECT_FALSE(Form3->isModal());
    clickBox();
    closeWindow(Close::CloseBox);
    EXPECT_FALSE(start->trayIconShown());
    EXPECT_FALSE(Form1->hideOnClose());
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_EQ(storedTray(), std::optional<bool>(false));
}

TEST_F(SettingsWindowTest, SwitchingOnWithoutNotificationAreaSaysSoAndTheProgramStaysAWindow)
{
    const QString noArea = QStringLiteral(
        "Auf diesem Desktop gibt es keinen Infobereich (System-Tray) für das Quorvel-TrayIcon. Quorvel bleibt "
        "deshalb ein Fenster.\rDie Einstellung wurde gespeichert und wirkt, wenn Quorvel auf einem Desktop mit "
        "Infobereich gestartet wird.");
    struct Case {
        const char *name;
        bool area;
        bool storedBefore; // one click switches to the other state
        bool modal;        // from the main window's menu, which is shown; else modeless with it hidden
        bool iconAfter;
        bool told;
    };
    const Case cases[] = {
        {"on, no area, from the menu", false, false, true, false, true},
        {"on, no area, main window hidden", false, false, false, false, true},
        {"on, with area", true, false, true, true, false},
        {"off, no area", false, true, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        notificationArea = c.area;
        writeIni(c.storedBefore ? "[Einstellungen]\ntray=1\n" : "[Einstellungen]\ntray=0\n");
        createWindows();
        QSignalSpy ends(Form1, &TForm1::programEnds);
        if (c.modal) {
            Form1->show();
            runModal([&] {
                clickBox();
                closeWindow(Close::OkButton);
            });
        } else {
            Form3->show();
            clickBox();
            closeWindow(Close::OkButton);
        }
        EXPECT_FALSE(Form3->isVisible());
        EXPECT_EQ(storedTray(), std::optional<bool>(!c.storedBefore)); // written all the same
        EXPECT_EQ(start->trayIconShown(), c.iconAfter);
        EXPECT_EQ(Form1->hideOnClose(), c.iconAfter);
        EXPECT_EQ(Form1->isVisible(), c.modal || !c.iconAfter);
        if (c.told) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].kind, MsgKind::Information);
            EXPECT_EQ(messages[0].title, QStringLiteral("Information"));
            EXPECT_EQ(messages[0].text, noArea);
        } else {
            EXPECT_TRUE(messages.empty());
        }
        // The close of the main window ends the program unless the icon holds it.
        Form1->close();
        EXPECT_EQ(ends.count(), c.iconAfter ? 0 : 1);
        destroyForms();
    }
}

TEST_F(SettingsWindowTest, TheOptionWrittenIsTheOneTheNextStartReads)
{
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        writeIni(on ? "" : "[Einstellungen]\ntray=1\n");
        createWindows();
        Form3->show();
        clickBox();
        ASSERT_EQ(box()->isChecked(), on);
        closeWindow(Close::OkButton);
        destroyForms();
        createWindows();
        EXPECT_EQ(box()->isChecked(), on);
        EXPECT_FALSE(Form3->trayOptionClicked() && Form3->isVisible());
        destroyForms();
    }
}

TEST_F(SettingsWindowTest, ARefusedWriteKeepsTheWindowOpenAndTheIconAsItWas)
{
    // Root ignores permissions: a regular file where the folder should be refuses the write.
    QFile blocker(configDir() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const RecordedMessage refused{MsgKind::Error, QStringLiteral("Quorvel 2.2"),
                                  QStringLiteral("In quorvel.ini kann nicht geschrieben werden.")};

    for (bool modal : {false, true}) {
        SCOPED_TRACE(modal ? "modal" : "modeless");
        messages.clear();
        qputenv("XDG_CONFIG_HOME", configDir().toUtf8());
        createWindows();
        auto user = [&] {
            qputenv("XDG_CONFIG_HOME", (blocker.fileName() + QStringLiteral("/cfg")).toUtf8());
            clickBox();
            for (Close how : {Close::OkButton, Close::CloseBox, Close::Escape}) {
                SCOPED_TRACE(name(how));
                const size_t before = messages.size();
                closeWindow(how);
                EXPECT_TRUE(Form3->isVisible());
                ASSERT_EQ(messages.size(), before + 1);
                EXPECT_EQ(messages.back().kind, refused.kind);
                EXPECT_EQ(messages.back().title, refused.title);
                EXPECT_EQ(messages.back().text, refused.text);
                EXPECT_FALSE(start->trayIconShown());
            }
            // The next close tries again.
            qputenv("XDG_CONFIG_HOME", configDir().toUtf8());
            closeWindow(Close::OkButton);
            EXPECT_FALSE(Form3->isVisible());
        };
        if (modal) {
            runModal(user);
        } else {
            Form3->show();
            user();
        }
        EXPECT_EQ(messages.size(), 3u);
        EXPECT_TRUE(start->trayIconShown());
        EXPECT_EQ(storedTray(), std::optional<bool>(true));
        destroyForms();
        QFile::remove(iniPath());
    }
}

TEST_F(SettingsWindowTest, TheMainMenuCannotMakeTheOpenWindowModal)
{
    createWindows();
    Form1->show();
    start->Einstellungen1Click();
    clickBox();
    const QByteArray iniBefore = readIni();
    const QRect placeBefore = Form3->geometry();

    QAction *settings = Form1->findChild<QAction *>(QStringLiteral("Einstellungen1"));
    ASSERT_NE(settings, nullptr);
    // The menu brings the open window forward; only the modal show itself refuses it.
    settings->trigger();
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(waitUntil([] { return QApplication::activeWindow() == Form3; }, 5000));
    EXPECT_FALSE(guarded([] { showModal(Form3); }));

    ASSERT_EQ(messages.size(), 1u);
    for (const RecordedMessage &m : messages) {
        EXPECT_EQ(m.kind, MsgKind::Error);
        EXPECT_EQ(m.title, QStringLiteral("Quorvel 2.2"));
        EXPECT_EQ(m.text, QStringLiteral("Aus einem sichtbaren Fenster kann kein modales gemacht werden."));
    }
    EXPECT_TRUE(Form3->isVisible());
    EXPECT_FALSE(Form3->isModal());
    EXPECT_TRUE(box()->isChecked());
    EXPECT_TRUE(Form3->trayOptionClicked());
    EXPECT_EQ(Form3->geometry(), placeBefore);
    EXPECT_EQ(readIni(), iniBefore);
    EXPECT_FALSE(start->trayIconShown());
}

TEST_F(SettingsWindowTest, CreatingTheEntryTwiceWritesItTwiceAndReportsSuccessTwice)
{
    writeIni("[Einstellungen]\ntray=0\n");
    const QByteArray iniBefore = readIni();
    createWindows();
    Form3->show();
    const QString program = QCoreApplication::applicationFilePath();
    const QString success = QStringLiteral("Die Verknüpfung wurde erfolgreich angelegt!\r\rZiel: ") + program
                            + QStringLiteral(" /a");

    QTest::mouseClick(button("Button2"), Qt::LeftButton);
    ASSERT_TRUE(QFileInfo::exists(autostartFile()));
    QFile file(autostartFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray first = file.readAll();
    file.close();
    // Spoil it: the second press must write the file again.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("spoilt");
    file.close();
    QTest::mouseClick(button("Button2"), Qt::LeftButton);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), first);

    ASSERT_EQ(messages.size(), 2u);
    for (const RecordedMessage &m : messages) {
        EXPECT_EQ(m.kind, MsgKind::Information);
        EXPECT_EQ(m.text, success);
    }
    const QString text = QString::fromUtf8(first);
    EXPECT_TRUE(text.contains(QLatin1String("\nComment=Quorvel Autostart\n")));
    if (!program.contains(QRegularExpression(QStringLiteral("[\\s\"'\\\\><~|&;$*?#()`%]")))) {
        EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") + program + QStringLiteral("\" /a\n"))) << first.data();
    }
    // Nothing else changes.
    EXPECT_EQ(readIni(), iniBefore);
    EXPECT_TRUE(Form3->isVisible());
    EXPECT_FALSE(start->trayIconShown());
}

// The described error text stays; a last line names the path and the system's reason.
TEST_F(SettingsWindowTest, AnAutostartEntryThatCannotBeWrittenGivesTheErrorWithPathAndReasonAndNoFile)
{
    struct Case {
        const char *name;
        // Prepares the configuration folder; the path the message must name, and the
        // system's error whose text follows it (0: Qt's own words).
        std::function<std::pair<QString, int>(const QString &config)> prepare;
    };
    const Case cases[] = {
        {"a file where the folder belongs",
         [](const QString &config) {
             QFile blocker(config + QStringLiteral("/blocker"));
             EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
             qputenv("XDG_CONFIG_HOME", (blocker.fileName() + QStringLiteral("/cfg")).toUtf8());
             return std::make_pair(blocker.fileName() + QStringLiteral("/cfg"), ENOTDIR);
         }},
        {"a folder where the entry belongs",
         [](const QString &config) {
             const QString entry = config + QStringLiteral("/autostart/Quorvel.desktop");
             EXPECT_TRUE(QDir().mkpath(entry));
             return std::make_pair(entry, 0);
         }},
    };
    createWindows();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        QTemporaryDir config;
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        const auto [path, error] = c.prepare(config.path());
        QTemporaryDir cwd;
        ASSERT_TRUE(cwd.isValid());
        const QString oldCwd = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(cwd.path()));
        Form3->show();
        QTest::mouseClick(button("Button2"), Qt::LeftButton);
        QDir::setCurrent(oldCwd);

        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, MsgKind::Error);
        const QStringList lines = messages[0].text.split(QLatin1Char('\r'));
        ASSERT_EQ(lines.size(), 3) << messages[0].text.toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("Es ist ein Fehler in der Windows-Verarbeitung aufgetreten!"));
        EXPECT_EQ(lines[1], QStringLiteral("Am besten machen Sie die Verknüpfung von Hand."));
        EXPECT_TRUE(lines[2].startsWith(path + QStringLiteral(": "))) << lines[2].toStdString();
        EXPECT_GT(lines[2].size(), path.size() + 2) << "no reason";
        if (error != 0) {
            EXPECT_TRUE(lines[2].endsWith(QString::fromLocal8Bit(std::strerror(error)))) << lines[2].toStdString();
        }
        // Not in the working directory either.
        EXPECT_TRUE(QDir(cwd.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        EXPECT_TRUE(Form3->isVisible());
        Form3->hide();
    }
}

TEST_F(SettingsWindowTest, WindowLayoutKeepsEveryCaptionWhole)
{
    const QFont oldFont = QApplication::font();
    // The program's own font, and the plain desktop face it falls back to.
    for (const QFont &font : {dialogFont(), QFont(QStringLiteral("Sans Serif"), 8)}) {
        SCOPED_TRACE(font.toString().toStdString());
        QApplication::setFont(font);
        createWindows();
        EXPECT_EQ(Form3->windowTitle(), QStringLiteral("Einstellungen"));
        EXPECT_EQ(Form3->size(), QSize(265, 315));
        EXPECT_EQ(Form3->pos(), QPoint(309, 247));
        EXPECT_TRUE(Form3->windowFlags().testFlag(Qt::Tool));
        EXPECT_FALSE(Form3->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_TRUE(button("Button1")->isDefault());

        EXPECT_GE(box()->width(), box()->sizeHint().width());
        EXPECT_TRUE(box()->parentWidget()->rect().contains(box()->geometry()));
        for (QPushButton *b : {button("Button1"), button("Button2")}) {
            SCOPED_TRACE(b->objectName().toStdString());
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = b->text();
            const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
            EXPECT_GE(contents.width(), b->fontMetrics().horizontalAdvance(b->text()));
            EXPECT_TRUE(b->parentWidget()->rect().contains(b->geometry()));
        }
        auto *label = Form3->findChild<QLabel *>(QStringLiteral("Label1"));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->text().contains(QStringLiteral("Startparameter \"/a\" an.")));
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        EXPECT_LE(label->geometry().bottom(), button("Button2")->y());

        // Tab order: OK, the box, the entry button, and round again.
        EXPECT_EQ(nextTabStop(button("Button1")), box());
        EXPECT_EQ(nextTabStop(box()), button("Button2"));
        EXPECT_EQ(nextTabStop(button("Button2")), button("Button1"));
        destroyForms();
    }
    QApplication::setFont(oldFont);
}

} // namespace
