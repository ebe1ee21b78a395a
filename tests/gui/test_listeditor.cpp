// The list editor: moves, warnings, what its close writes and when it reloads the main window.
#include "support/GuiFixture.h"

#include "app/Forms.h"
#include "app/Unit1.h"
#include "dialogs/Unit5.h"
#include "dialogs/Unit6.h"
#include "dialogs/Unit7.h"
#include "dialogs/Unit8.h"
#include "dialogs/Unit9.h"
#include "settings/IniFile.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

const QString kSelectToRemove = QStringLiteral("Bitte markieren Sie den Eintrag, den Sie entfernen wollen.");
const QString kSelectToChange = QStringLiteral("Bitte markieren Sie den Eintrag, den Sie ändern wollen.");
const QString kSelectToMove = QStringLiteral("Bitte markieren Sie den Eintrag, den Sie bewegen wollen.");
const QString kRefused = QStringLiteral("In quorvel.ini kann nicht geschrieben werden.");

QPushButton *button(QWidget *window, const char *name) { return findButton(window, name); }

QStringList comboItems(const QComboBox *box)
{
    QStringList result;
    for (int i = 0; i < box->count(); ++i)
        result << box->itemText(i);
    return result;
}

void setItems(QListWidget *list, const QStringList &entries)
{
    list->clear();
    list->addItems(entries);
}

// Server list one/two/three, network PCs pc1/pc2, network-PC source stored.
const QByteArray kStoredIni = "[Einstellungen]\nsn=0\nln=1\n"
                              "[snlist]\nnr=3\nnr1=one\nnr2=two\nnr3=three\n"
                              "[lnlist]\nnr=2\nnr1=pc1\nnr2=pc2\n";

class ListEditorTest : public GuiFixture {
public: // the case tables below drive the fixture from outside
    QListWidget *list1() const { return Form7->ListBox1(); }
    QListWidget *list2() const { return Form7->ListBox2(); }

    // Opens the editor the way the main window's menu does and runs steps while it is up.
    // Returns whether the editor had closed by the end of the steps; if not, it is hidden
    // without its close handling so the test cannot hang.
    bool withEditor(const std::function<void()> &steps)
    {
        bool closed = false;
        whenIdle([&] {
            steps();
            closed = !Form7->isVisible();
            if (!closed)
                Form7->hide();
        });
        auto *action = Form1->findChild<QAction *>(QStringLiteral("Listenbearbeiten1"));
        EXPECT_NE(action, nullptr);
        if (action)
            action->trigger();
        return closed;
    }

    // Opens an entry dialog with the editor's button and runs answer while it is up;
    // answer must close the dialog.
    void withDialog(const char *opener, QDialog *dialog, const std::function<void()> &answer)
    {
        bool shown = false;
        whenIdle([&] {
            shown = dialog->isVisible();
            answer();
            if (dialog->isVisible())
                dialog->hide();
        });
        button(Form7, opener)->click();
        EXPECT_TRUE(shown) << opener;
    }

    // The network-PC source is stored; choosing the server source in the main window lets a
    // test see whether neustart ran: it puts the stored choice back.
    void chooseServerSourceInMainWindow()
    {
        Form1->sn()->setChecked(true);
        ASSERT_FALSE(Form1->ln()->isChecked());
    }
    bool neustartRan() const { return Form1->ln()->isChecked(); }

    // Makes the settings folder impossible to create: a regular file stands where a folder must be.
    void makeSettingsUnwritable()
    {
        const QString blocker = configDir() + QStringLiteral("/blocker");
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        qputenv("XDG_CONFIG_HOME", (blocker + QStringLiteral("/config")).toUtf8());
    }
    void makeSettingsWritable() { qputenv("XDG_CONFIG_HOME", configDir().toUtf8()); }

    size_t countMessages(const QString &text) const
    {
        return size_t(std::count_if(messages.begin(), messages.end(),
                                    [&](const RecordedMessage &m) { return m.text == text; }));
    }
};

struct MoveCase {
    QStringList before;
    int selected;
    bool up;
    QStringList after;
    int selectedAfter;
};

TEST_F(ListEditorTest, MovesTakeOutAndInsertWithWrapAroundOnBothLists)
{
    const QStringList abc{"one", "two", "three"};
    const QStringList abcd{"a", "b", "c", "d"};
    const std::vector<MoveCase> cases = {
        {abc, 0, true, {"two", "three", "one"}, 2},  // first up: rotation to the end
        {abc, 2, false, {"three", "one", "two"}, 0}, // last down: rotation to the top
        {abc, 1, true, {"two", "one", "three"}, 0},  // middle: exchange with a neighbour
        {abc, 1, false, {"one", "three", "two"}, 2},
        {abcd, 0, true, {"b", "c", "d", "a"}, 3},    // not an exchange of the two ends
        {abcd, 3, false, {"d", "a", "b", "c"}, 0},
        {{"solo"}, 0, true, {"solo"}, 0},
        {{"solo"}, 0, false, {"solo"}, 0},
        {{"", "x", ""}, 2, false, {"", "", "x"}, 0}, // empty entries move like any other
    };
    createWindows();
    Form7->show();
    for (const bool left : {true, false}) {
        QListWidget *list = left ? list1() : list2();
        for (const MoveCase &c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 list, %2 selected, %3").arg(left ? "left" : "right")
                             .arg(c.before.join(QLatin1Char(','))).arg(c.up ? "up" : "down").toStdString());
            Form7->hide();
            Form7->show(); // each showing starts unmodified
            ASSERT_FALSE(Form7->listsModified());
            setItems(list, c.before);
            list->setCurrentRow(c.selected);
            const char *name = left ? (c.up ? "Button5" : "Button6") : (c.up ? "Button10" : "Button11");
            button(Form7, name)->click();
            EXPECT_EQ(listItems(list), c.after);
            EXPECT_EQ(TForm7::selectedIndex(list), c.selectedAfter);
            EXPECT_TRUE(Form7->listsModified());
        }
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(ListEditorTest, RepeatedMovesKeepMovingTheSameEntryAroundTheList)
{
    createWindows();
    Form7->show();
    setItems(list1(), {"one", "two", "three"});
    list1()->setCurrentRow(1);
    const std::vector<QStringList> expected = {
        {"two", "one", "three"}, {"one", "three", "two"}, {"one", "two", "three"}};
    for (const QStringList &after : expected) {
        button(Form7, "Button5")->click();
        EXPECT_EQ(listItems(list1()), after);
        EXPECT_EQ(list1()->selectedItems().value(0)->text(), QStringLiteral("two"));
    }
}

TEST_F(ListEditorTest, ActionsNeedingASelectionWarnAndChangeNothingWithoutOne)
{
    struct Case {
        const char *button;
        bool left;
        QString warning;
    };
    const std::vector<Case> cases = {
        {"Button3", true, kSelectToRemove},  {"Button4", true, kSelectToChange},
        {"Button5", true, kSelectToMove},    {"Button6", true, kSelectToMove},
        {"Button8", false, kSelectToRemove}, {"Button9", false, kSelectToChange},
        {"Button10", false, kSelectToMove},  {"Button11", false, kSelectToMove},
    };
    createWindows();
    Form7->show();
    // An empty list, then a list with entries of which none is selected.
    for (const QStringList &entries : {QStringList{}, QStringList{"x", "y"}}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.button) + (entries.isEmpty() ? " on an empty list" : " without selection"));
            QListWidget *list = c.left ? list1() : list2();
            setItems(list, entries);
            messages.clear();
            button(Form7, c.button)->click();
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].kind, MsgKind::Warning);
            EXPECT_EQ(messages[0].title, QStringLiteral("Warnung"));
            EXPECT_EQ(messages[0].text, c.warning);
            EXPECT_EQ(listItems(list), entries);
            EXPECT_EQ(TForm7::selectedIndex(list), -1);
            EXPECT_FALSE(Form7->listsModified());
            EXPECT_FALSE(Form5->isVisible() || Form6->isVisible() || Form8->isVisible() || Form9->isVisible());
        }
    }
}

TEST_F(ListEditorTest, AddWorksOnEmptyLists)
{
    createWindows();
    Form7->show();
    ASSERT_EQ(list1()->count(), 0);
    withDialog("Button2", Form5, [] {
        QTest::keyClicks(Form5->Edit1(), QStringLiteral("ntp.example"));
        Form5->findChild<QPushButton *>(QStringLiteral("Button1"))->click();
    });
    withDialog("Button7", Form8, [] {
        QTest::keyClicks(Form8->Edit1(), QStringLiteral("BUERO"));
        Form8->findChild<QPushButton *>(QStringLiteral("Button1"))->click();
    });
    EXPECT_EQ(listItems(list1()), QStringList{"ntp.example"});
    EXPECT_EQ(listItems(list2()), QStringList{"BUERO"});
    EXPECT_TRUE(Form7->listsModified());
    EXPECT_TRUE(messages.empty());
}

TEST_F(ListEditorTest, ClosingAtOnceRewritesBothListsWithoutReloadingTheMainWindow)
{
    // Two servers counted but only one stored; no network-PC list at all.
    writeIni("[Einstellungen]\nsn=0\nln=1\n[snlist]\nnr=2\nnr1=one\n");
    createWindows();
    chooseServerSourceInMainWindow();
    // A hand edit while the program runs is not seen by the editor and is overwritten.
    writeIni("[Einstellungen]\nsn=0\nln=1\n[snlist]\nnr=1\nnr1=edited\n[lnlist]\nnr=1\nnr1=pc\n");
    EXPECT_TRUE(withEditor([] { button(Form7, "Button1")->click(); }));

    TIniFile ini(iniPath());
    EXPECT_EQ(ini.ReadInteger("snlist", "nr", -1), 2);
    EXPECT_EQ(ini.ReadString("snlist", "nr1", "?"), QStringLiteral("one"));
    EXPECT_EQ(ini.ReadString("snlist", "nr2", "missing"), QString()); // written, though empty
    EXPECT_EQ(ini.ReadInteger("lnlist", "nr", -1), 0);
    EXPECT_FALSE(neustartRan());
    EXPECT_TRUE(messages.empty());
}

// A hand-edited file may hold control characters that the entry dialogs never let
// through: the main window's fields and the editor show every entry as if it had been
// typed in, in its place. Reading leaves the file alone; the editor's next close stores
// the entries as shown and keeps the rest of the file.
TEST_F(ListEditorTest, StoredControlCharactersReachNeitherTheFieldsNorTheEditor)
{
    struct StoredEntry {
        const char *name;
        QByteArray stored; // UTF-8, as it stands in the file
        QString shown;
    };
    const StoredEntry entries[] = {
        {"escape sequences", "\x1b[1;31mred.example\x1b[0m", "[1;31mred.example[0m"},
        {"tab", "tab\t.example", "tab.example"},
        {"lone CR", "cr\r.example", "cr.example"},
        {"DEL", "del\x7f.example", "del.example"},
        {"C1: CSI and NEL", "\xc2\x9b" "2Jc1\xc2\x85.example", "2Jc1.example"},
        {"nothing but controls", "\x1b\t\x7f", ""},
    };
    QByteArray servers = "[snlist]\nnr=" + QByteArray::number(std::size(entries)) + "\n";
    QByteArray computers = "[lnlist]\nnr=" + QByteArray::number(std::size(entries)) + "\n";
    QStringList shown;
    for (size_t k = 0; k < std::size(entries); ++k) {
        const QByteArray key = "nr" + QByteArray::number(qulonglong(k + 1)) + "=";
        servers += key + entries[k].stored + "\n";
        computers += key + entries[k].stored + "\n";
        shown << entries[k].shown;
    }
    // Beyond the counts: never read, so never cleaned.
    const QByteArray beyond = "nr" + QByteArray::number(qulonglong(std::size(entries) + 1)) + "=\x1b[2Jbeyond\n";
    const QByteArray text = "; by hand\n[Einstellungen]\nsn=1\nln=0\n" + servers + beyond + computers + beyond;
    writeIni(text);
    createWindows();
    Form1->show();
    EXPECT_EQ(comboItems(Form1->sntext()), shown);
    EXPECT_EQ(comboItems(Form1->lntext()), shown);
    EXPECT_EQ(Form1->sntext()->currentText(), shown[0]);
    EXPECT_EQ(Form1->lntext()->currentText(), shown[0]);

    QStringList inEditor1, inEditor2;
    EXPECT_TRUE(withEditor([&] {
        inEditor1 = listItems(list1());
        inEditor2 = listItems(list2());
        EXPECT_EQ(readIni(), text) << "reading wrote to the file";
        button(Form7, "Button1")->click();
    }));
    EXPECT_EQ(inEditor1, shown);
    EXPECT_EQ(inEditor2, shown);

    QByteArray cleaned = "; by hand\n[Einstellungen]\nsn=1\nln=0\n[snlist]\nnr=" + QByteArray::number(std::size(entries)) + "\n";
    QByteArray cleanedComputers = "[lnlist]\nnr=" + QByteArray::number(std::size(entries)) + "\n";
    for (qsizetype k = 0; k < shown.size(); ++k) {
        const QByteArray line = "nr" + QByteArray::number(k + 1) + "=" + shown[k].toUtf8() + "\n";
        cleaned += line;
        cleanedComputers += line;
    }
    EXPECT_EQ(readIni(), cleaned + beyond + cleanedComputers + beyond);
    EXPECT_TRUE(messages.empty());
}

TEST_F(ListEditorTest, EveryEditingActionMakesTheCloseRunNeustart)
{
    struct Case {
        const char *what;
        std::function<void(ListEditorTest &)> action;
        bool neustart;
    };
    const auto cancel = [](QDialog *dialog) {
        return [dialog] { dialog->findChild<QPushButton *>(QStringLiteral("Button2"))->click(); };
    };
    const std::vector<Case> cases = {
        {"nothing", [](ListEditorTest &) {}, false},
        {"warning only", [](ListEditorTest &) { button(Form7, "Button3")->click(); }, false},
        {"cancelled server add", [&](ListEditorTest &t) { t.withDialog("Button2", Form5, cancel(Form5)); }, true},
        {"cancelled PC add", [&](ListEditorTest &t) { t.withDialog("Button7", Form8, cancel(Form8)); }, true},
        {"server add closed by close box", [&](ListEditorTest &t) {
             t.withDialog("Button2", Form5, [] { Form5->close(); });
         }, true},
        {"cancelled server change", [&](ListEditorTest &t) {
             t.list1()->setCurrentRow(0);
             t.withDialog("Button4", Form6, cancel(Form6));
         }, true},
        {"cancelled PC change", [&](ListEditorTest &t) {
             t.list2()->setCurrentRow(0);
             t.withDialog("Button9", Form9, cancel(Form9));
         }, true},
        {"move of a single entry", [](ListEditorTest &t) {
             t.list1()->setCurrentRow(0);
             button(Form7, "Button5")->click();
         }, true},
        {"remove", [](ListEditorTest &t) {
             t.list2()->setCurrentRow(0);
             button(Form7, "Button8")->click();
         }, true},
    };
    createWindows();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeIni("[Einstellungen]\nsn=0\nln=1\n[snlist]\nnr=1\nnr1=one\n[lnlist]\nnr=1\nnr1=pc\n");
        setItems(list1(), {"one"});
        setItems(list2(), {"pc"});
        chooseServerSourceInMainWindow();
        EXPECT_TRUE(withEditor([&] {
            c.action(*this);
            button(Form7, "Button1")->click();
        }));
        EXPECT_EQ(neustartRan(), c.neustart);
        if (c.neustart) { // the main window's lists come from the file just written
            EXPECT_EQ(comboItems(Form1->lntext()), listItems(list2()));
        }
    }
}

TEST_F(ListEditorTest, CloseBoxClosesLikeOkButEscapeDoesNot)
{
    writeIni(kStoredIni);
    createWindows();
    chooseServerSourceInMainWindow();
    bool openAfterEscape = false;
    EXPECT_TRUE(withEditor([&] {
        list1()->setCurrentRow(0);
        button(Form7, "Button6")->click();
        QTest::keyClick(Form7, Qt::Key_Escape);
        QTest::keyClick(list1(), Qt::Key_Escape);
        openAfterEscape = Form7->isVisible();
        Form7->close(); // what the close box and Alt+F4 do
    }));
    EXPECT_TRUE(openAfterEscape);
    EXPECT_TRUE(neustartRan());
    EXPECT_EQ(comboItems(Form1->sntext()), (QStringList{"two", "one", "three"}));
}

TEST_F(ListEditorTest, RemovingShrinksTheStoredCountAndKeepsOldKeys)
{
    writeIni(kStoredIni);
    createWindows();
    EXPECT_TRUE(withEditor([this] {
        list1()->setCurrentRow(0);
        button(Form7, "Button3")->click();
        list1()->setCurrentRow(0);
        button(Form7, "Button3")->click();
        button(Form7, "Button1")->click();
    }));
    EXPECT_TRUE(messages.empty()); // no question asked
    TIniFile ini(iniPath());
    EXPECT_EQ(ini.ReadInteger("snlist", "nr", -1), 1);
    EXPECT_EQ(ini.ReadString("snlist", "nr1", "?"), QStringLiteral("three"));
    EXPECT_EQ(ini.ReadString("snlist", "nr2", "?"), QStringLiteral("two"));
    EXPECT_EQ(ini.ReadString("snlist", "nr3", "?"), QStringLiteral("three"));
    EXPECT_EQ(comboItems(Form1->sntext()), QStringList{"three"});
}

TEST_F(ListEditorTest, EntriesAddedInOneOpeningAreThereAtTheNext)
{
    writeIni(kStoredIni);
    createWindows();
    EXPECT_TRUE(withEditor([this] {
        withDialog("Button7", Form8, [] {
            QTest::keyClicks(Form8->Edit1(), QStringLiteral("LAGER"));
            QTest::keyClick(Form8->Edit1(), Qt::Key_Return);
        });
        button(Form7, "Button1")->click();
    }));
    // The file changes behind the editor's back; the editor keeps its own copy.
    writeIni("[lnlist]\nnr=0\n");
    QStringList seen;
    EXPECT_TRUE(withEditor([&] {
        seen = listItems(list2());
        button(Form7, "Button1")->click();
    }));
    EXPECT_EQ(seen, (QStringList{"pc1", "pc2", "LAGER"}));
    EXPECT_EQ(TIniFile(iniPath()).ReadString("lnlist", "nr3", "?"), QStringLiteral("LAGER"));
}

TEST_F(ListEditorTest, RefusedWriteKeepsTheEditorOpenUntilTheFolderIsWritableAgain)
{
    writeIni(kStoredIni);
    createWindows();
    chooseServerSourceInMainWindow();
    bool openAfterRefusal = false;
    bool modifiedAfterRefusal = false;
    QStringList listAfterRefusal;
    EXPECT_TRUE(withEditor([&] {
        list1()->setCurrentRow(2);
        button(Form7, "Button5")->click();
        makeSettingsUnwritable();
        button(Form7, "Button1")->click();
        openAfterRefusal = Form7->isVisible();
        modifiedAfterRefusal = Form7->listsModified();
        listAfterRefusal = listItems(list1());
        makeSettingsWritable();
        button(Form7, "Button1")->click();
    }));
    EXPECT_TRUE(openAfterRefusal);
    EXPECT_TRUE(modifiedAfterRefusal);
    EXPECT_EQ(listAfterRefusal, (QStringList{"one", "three", "two"}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MsgKind::Error);
    EXPECT_EQ(messages[0].title, QStringLiteral("Quorvel 2.2"));
    EXPECT_EQ(messages[0].text, kRefused);
    // The close that succeeded wrote the lists and reloaded the main window.
    EXPECT_EQ(TIniFile(iniPath()).ReadString("snlist", "nr2", "?"), QStringLiteral("three"));
    EXPECT_TRUE(neustartRan());
}

TEST_F(ListEditorTest, SecondRefusedCloseLetsTheUserOutAndKeepsTheListsForTheNextClose)
{
    writeIni(kStoredIni);
    createWindows();
    chooseServerSourceInMainWindow();
    bool openAfterFirst = false;
    bool neustartAfterFirst = true;
    EXPECT_TRUE(withEditor([&] {
        withDialog("Button2", Form5, [] {
            QTest::keyClicks(Form5->Edit1(), QStringLiteral("four"));
            QTest::keyClick(Form5->Edit1(), Qt::Key_Return);
        });
        makeSettingsUnwritable();
        button(Form7, "Button1")->click();
        openAfterFirst = Form7->isVisible();
        neustartAfterFirst = neustartRan();
        Form7->close(); // the close box, tried again
    }));
    EXPECT_TRUE(openAfterFirst);
    EXPECT_FALSE(neustartAfterFirst);
    EXPECT_EQ(countMessages(kRefused), 2u);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2].kind, MsgKind::Warning);
    EXPECT_TRUE(messages[2].text.contains(QStringLiteral("nicht gespeichert")));
    // Closed unsaved: the main window was not reloaded, the file still holds the old list,
    // the editor still holds the new one.
    EXPECT_FALSE(neustartRan());
    EXPECT_EQ(TIniFile(iniPath()).ReadInteger("snlist", "nr", -1), 3);
    EXPECT_EQ(listItems(list1()), (QStringList{"one", "two", "three", "four"}));

    // Once the folder is writable, the next close saves, even without a new change, and
    // brings the main window up to date.
    makeSettingsWritable();
    messages.clear();
    EXPECT_TRUE(withEditor([] { button(Form7, "Button1")->click(); }));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(TIniFile(iniPath()).ReadString("snlist", "nr4", "?"), QStringLiteral("four"));
    EXPECT_TRUE(neustartRan());
    EXPECT_EQ(comboItems(Form1->sntext()), (QStringList{"one", "two", "three", "four"}));
}

} // namespace
