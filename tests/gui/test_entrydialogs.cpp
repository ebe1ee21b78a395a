// The four entry dialogs, opened from the list editor as the user opens them.
#include "support/GuiFixture.h"

#include "app/Forms.h"
#include "dialogs/Unit5.h"
#include "dialogs/Unit6.h"
#include "dialogs/Unit7.h"
#include "dialogs/Unit8.h"
#include "dialogs/Unit9.h"
#include "settings/IniFile.h"
#include "settings/Lists.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace {

const QString kServerText = QStringLiteral("Bitte geben Sie einen gültigen SNTP-/NTP-Server ein!");
const QString kComputerText = QStringLiteral("Bitte geben Sie einen gültigen PC-Namen ein!");

QPushButton *button(QWidget *window, const char *name) { return findButton(window, name); }

// One row per dialog: how the editor opens it and what it works on.
struct DialogCase {
    const char *name;
    const char *opener; // editor button
    EntryDialog *(*dialog)();
    QListWidget *(*list)();
    bool replaces;
    QString warning;
};

const std::vector<DialogCase> &dialogCases()
{
    static const std::vector<DialogCase> cases = {
        {"TForm5", "Button2", [] { return static_cast<EntryDialog *>(Form5); }, [] { return Form7->ListBox1(); }, false, kServerText},
        {"TForm6", "Button4", [] { return static_cast<EntryDialog *>(Form6); }, [] { return Form7->ListBox1(); }, true, kServerText},
        {"TForm8", "Button7", [] { return static_cast<EntryDialog *>(Form8); }, [] { return Form7->ListBox2(); }, false, kComputerText},
        {"TForm9", "Button9", [] { return static_cast<EntryDialog *>(Form9); }, [] { return Form7->ListBox2(); }, true, kComputerText},
    };
    return cases;
}

class EntryDialogTest : public GuiFixture {
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        writeIni("[snlist]\nnr=3\nnr1=one\nnr2=two\nnr3=three\n[lnlist]\nnr=3\nnr1=pc1\nnr2=pc2\nnr3=pc3\n");
        createWindows();
        Form7->show();
    }

    // Opens the dialog by the editor's button, runs answer while it is up, and makes sure
    // it is gone afterwards. Returns whether answer left it open.
    bool withDialog(const DialogCase &c, const std::function<void(EntryDialog *)> &answer)
    {
        EntryDialog *dialog = c.dialog();
        bool stillOpen = false;
        bool shown = false;
        whenIdle([&] {
            shown = dialog->isVisible();
            answer(dialog);
            stillOpen = dialog->isVisible();
            if (stillOpen)
                dialog->hide();
        });
        button(Form7, c.opener)->click();
        EXPECT_TRUE(shown) << c.name;
        return stillOpen;
    }
};

TEST_F(EntryDialogTest, OkWithTextAddsOrReplacesTheTypedTextWithoutBlanksAround)
{
    for (const DialogCase &c : dialogCases()) {
        SCOPED_TRACE(c.name);
        QListWidget *list = c.list();
        const QStringList before = listItems(list);
        list->setCurrentRow(2);
        QString shownText;
        QString shownSelection;
        EXPECT_FALSE(withDialog(c, [&](EntryDialog *d) {
            shownText = d->Edit1()->text();
            shownSelection = d->Edit1()->selectedText();
            QTest::keyClicks(d->Edit1(), QStringLiteral("  new entry "));
            button(d, "Button1")->click();
        }));
        QStringList expected = before;
        if (c.replaces) {
            // The change dialog shows the selected entry, all of it selected, so typing replaces it.
            EXPECT_EQ(shownText, before[2]);
            EXPECT_EQ(shownSelection, before[2]);
            expected[2] = QStringLiteral("new entry");
        } else {
            EXPECT_EQ(shownText, QString());
            expected << QStringLiteral("new entry");
        }
        EXPECT_EQ(listItems(list), expected);
        EXPECT_EQ(TForm7::selectedIndex(list), 2); // the editor's selection is kept
        EXPECT_TRUE(messages.empty());
    }
}

TEST_F(EntryDialogTest, EmptyFieldWarnsOnceAndKeepsTheDialogOpenWithFocusInTheField)
{
    for (const DialogCase &c : dialogCases()) {
        for (const bool byEnter : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byEnter ? " Enter" : " OK button"));
            QListWidget *list = c.list();
            const QStringList before = listItems(list);
            list->setCurrentRow(0);
            messages.clear();
            bool openAfterWarning = false;
            bool focusInField = false;
            EXPECT_FALSE(withDialog(c, [&](EntryDialog *d) {
                d->Edit1()->clear();
                button(d, "Button2")->setFocus(); // the focus must come back from elsewhere
                if (byEnter)
                    QTest::keyClick(d->Edit1(), Qt::Key_Return);
                else
                    button(d, "Button1")->click();
                openAfterWarning = d->isVisible();
                focusInField = d->focusWidget() == d->Edit1();
                button(d, "Button2")->click();
            }));
            EXPECT_TRUE(openAfterWarning);
            EXPECT_TRUE(focusInField);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].kind, MsgKind::Warning);
            EXPECT_EQ(messages[0].text, c.warning);
            EXPECT_EQ(listItems(list), before);
        }
    }
}

TEST_F(EntryDialogTest, EnterRunsOkExactlyOnce)
{
    for (const DialogCase &c : dialogCases()) {
        SCOPED_TRACE(c.name);
        QListWidget *list = c.list();
        list->setCurrentRow(1);
        const int countBefore = list->count();
        const QString typed = QLatin1String(c.name) + QStringLiteral(" typed");
        EXPECT_FALSE(withDialog(c, [&](EntryDialog *d) {
            QTest::keyClicks(d->Edit1(), typed);
            QTest::keyClick(d->Edit1(), Qt::Key_Enter); // keypad Enter as well
        }));
        EXPECT_EQ(list->count(), countBefore + (c.replaces ? 0 : 1));
        EXPECT_EQ(listItems(list).count(typed), 1) << listItems(list).join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(messages.empty());
    }
}

TEST_F(EntryDialogTest, CancelCloseBoxAndEscapeChangeNothing)
{
    for (const DialogCase &c : dialogCases()) {
        SCOPED_TRACE(c.name);
        QListWidget *list = c.list();
        list->setCurrentRow(0);
        const QStringList before = listItems(list);
        bool openAfterEscape = false;
        EXPECT_FALSE(withDialog(c, [&](EntryDialog *d) {
            QTest::keyClicks(d->Edit1(), QStringLiteral("discarded"));
            QTest::keyClick(d->Edit1(), Qt::Key_Escape);
            QTest::keyClick(d, Qt::Key_Escape);
            openAfterEscape = d->isVisible();
            button(d, "Button2")->click();
        }));
        EXPECT_TRUE(openAfterEscape);
        EXPECT_FALSE(withDialog(c, [](EntryDialog *d) {
            QTest::keyClicks(d->Edit1(), QStringLiteral("discarded"));
            d->close(); // the close box
        }));
        EXPECT_EQ(listItems(list), before);
        EXPECT_EQ(TForm7::selectedIndex(list), 0);
        EXPECT_TRUE(messages.empty());
    }
}

TEST_F(EntryDialogTest, AddDialogsOpenEmptyAfterAnyClose)
{
    for (const DialogCase &c : dialogCases()) {
        if (c.replaces)
            continue;
        SCOPED_TRACE(c.name);
        const std::vector<std::pair<const char *, std::function<void(EntryDialog *)>>> closes = {
            {"Abbrechen", [](EntryDialog *d) { button(d, "Button2")->click(); }},
            {"close box", [](EntryDialog *d) { d->close(); }},
            {"OK", [](EntryDialog *d) { button(d, "Button1")->click(); }},
        };
        for (const auto &[how, closeIt] : closes) {
            SCOPED_TRACE(how);
            withDialog(c, [&](EntryDialog *d) {
                QTest::keyClicks(d->Edit1(), QStringLiteral("left behind"));
                closeIt(d);
            });
            QString shown = QStringLiteral("?");
            withDialog(c, [&](EntryDialog *d) {
                shown = d->Edit1()->text();
                d->close();
            });
            EXPECT_EQ(shown, QString());
        }
    }
}

TEST_F(EntryDialogTest, DuplicatesAreAcceptedAndALoneBlankWarns)
{
    for (const DialogCase &c : dialogCases()) {
        if (c.replaces)
            continue;
        SCOPED_TRACE(c.name);
        QListWidget *list = c.list();
        const QStringList before = listItems(list);
        for (const QString &text : {QStringLiteral("same"), QStringLiteral("same")}) {
            EXPECT_FALSE(withDialog(c, [&](EntryDialog *d) {
                QTest::keyClicks(d->Edit1(), text);
                button(d, "Button1")->click();
            }));
        }
        EXPECT_EQ(listItems(list), before + QStringList({"same", "same"}));
        EXPECT_TRUE(messages.empty());
        bool openAfterWarning = false;
        EXPECT_FALSE(withDialog(c, [&](EntryDialog *d) {
            QTest::keyClicks(d->Edit1(), QStringLiteral(" "));
            button(d, "Button1")->click();
            openAfterWarning = d->isVisible();
            button(d, "Button2")->click();
        }));
        EXPECT_TRUE(openAfterWarning);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.warning);
        EXPECT_EQ(listItems(list), before + QStringList({"same", "same"}));
        messages.clear();
    }
}

// Text pasted from a web page or a mail: what can break a line of the settings file
// never reaches the list, and the file read back holds the lists the editor showed.
struct PastedCase {
    const char *name;
    QString pasted;
    QString entry; // empty: the empty-entry warning
};

const std::vector<PastedCase> &pastedCases()
{
    static const std::vector<PastedCase> cases = {
        {"LineBreakAndKey", QStringLiteral("evil.example\nnr2=injected"), QStringLiteral("evil.examplenr2=injected")},
        {"CrLfAndSection", QStringLiteral("a.example\r\n[lnlist]\r\nnr=0"), QStringLiteral("a.example[lnlist]nr=0")},
        {"BlanksTabsAndBreaksAround", QStringLiteral(" \t b.example \r\n"), QStringLiteral("b.example")},
        {"UnicodeSeparatorsDelAndNul", QString::fromUtf8("c\u2028.ex\u2029am\x7fple") + QChar(0) + QStringLiteral("!"),
         QStringLiteral("c.example!")},
        // NEL breaks a line too, and a terminal takes CSI (U+009B) for the start of a command.
        {"C1Controls", QString::fromUtf8("d\u0085.ex\u009b2Jam\u0080ple\u009f"), QStringLiteral("d.ex2Jample")},
        {"OnlyBreaksAndBlanks", QString::fromUtf8("\r\n \t\u2028 "), QString()},
    };
    return cases;
}

TEST_F(EntryDialogTest, PastedControlCharactersAreRemovedAndTheFileKeepsItsLines)
{
    for (const DialogCase &c : dialogCases()) {
        for (const PastedCase &p : pastedCases()) {
            SCOPED_TRACE(std::string(c.name) + " " + p.name);
            QListWidget *list = c.list();
            list->setCurrentRow(1);
            QStringList expected = listItems(list);
            messages.clear();
            withDialog(c, [&](EntryDialog *d) {
                d->Edit1()->setText(p.pasted); // a paste, not keys
                button(d, "Button1")->click();
            });
            if (p.entry.isEmpty()) {
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_EQ(messages[0].text, c.warning);
            } else if (c.replaces) {
                expected[1] = p.entry;
            } else {
                expected << p.entry;
            }
            EXPECT_EQ(listItems(list), expected);
        }
    }
    const QStringList servers = listItems(Form7->ListBox1());
    const QStringList computers = listItems(Form7->ListBox2());
    Form7->close(); // writes both lists
    const StoredLists stored = readLists(SettingsFile());
    EXPECT_EQ(stored.servers, servers);
    EXPECT_EQ(stored.computers, computers);
    // Every line is a section, a count or an entry of the lists: nothing was injected.
    const QList<QByteArray> lines = readIni().trimmed().split('\n');
    EXPECT_EQ(lines.size(), 4 + servers.size() + computers.size()) << readIni().toStdString();
    for (const QByteArray &line : lines)
        EXPECT_TRUE(line.startsWith("[") || line.startsWith("nr")) << line.toStdString();
}

TEST_F(EntryDialogTest, ChangeDialogShowsTheCurrentlySelectedEntryEachTime)
{
    for (const DialogCase &c : dialogCases()) {
        if (!c.replaces)
            continue;
        SCOPED_TRACE(c.name);
        QListWidget *list = c.list();
        for (const int row : {2, 0}) {
            list->setCurrentRow(row);
            QString shown;
            withDialog(c, [&](EntryDialog *d) {
                shown = d->Edit1()->text();
                QTest::keyClicks(d->Edit1(), QStringLiteral("ignored"));
                button(d, "Button2")->click();
            });
            EXPECT_EQ(shown, list->item(row)->text());
        }
    }
}

} // namespace
