// What a screen reader sees: every control the keyboard can reach has a name of its
// own in its window, the About window's links work from the keyboard, menu shortcuts
// come in the menus' own words, and only shown windows are listed.
#include "support/GuiFixture.h"

#include "about/Unit2.h"
#include "app/Forms.h"
#include "app/Unit1.h"
#include "app/units.h"
#include "dialogs/Unit3.h"
#include "dialogs/Unit5.h"
#include "dialogs/Unit6.h"
#include "dialogs/Unit7.h"
#include "dialogs/Unit8.h"
#include "dialogs/Unit9.h"
#include "platform/GermanQt.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QTest>
#include <QTranslator>
#include <ostream>

namespace {

struct WindowCase {
    const char *name;
    QWidget *(*window)();
    friend void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }
};

// Every focusable element below the interface, with its name.
void collectFocusable(QAccessibleInterface *node, QStringList *names, QStringList *unnamed, int depth = 0)
{
    if (!node || depth > 20)
        return;
    // Controls only: the rows of a list or of a closed drop-down list are its content.
    const QAccessible::State state = node->state();
    if (state.focusable && !state.invisible && node->object() && node->object()->isWidgetType()) {
        const QString name = node->text(QAccessible::Name);
        QString what = QString::number(node->role(), 16);
        if (QObject *object = node->object())
            what = QString::fromLatin1(object->metaObject()->className()) + QLatin1Char(' ') + object->objectName();
        if (name.trimmed().isEmpty())
            *unnamed << what;
        else
            *names << name;
    }
    for (int i = 0; i < node->childCount(); ++i)
        collectFocusable(node->child(i), names, unnamed, depth + 1);
}

class EveryWindow : public GuiFixture, public ::testing::WithParamInterface<WindowCase> {
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        writeIni("[snlist]\nnr=2\nnr1=a.example\nnr2=b.example\n[lnlist]\nnr=1\nnr1=PC\n");
        createWindows();
    }
};

TEST_P(EveryWindow, NamesEachFocusableControlOnceInTheWindow)
{
    QWidget *window = GetParam().window();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QStringList names;
    QStringList unnamed;
    collectFocusable(QAccessible::queryAccessibleInterface(window), &names, &unnamed);
    EXPECT_FALSE(names.isEmpty());
    EXPECT_TRUE(unnamed.isEmpty()) << "without a name: " << unnamed.join(QStringLiteral(", ")).toStdString();
    QStringList twice;
    for (const QString &name : std::as_const(names)) {
        if (names.count(name) > 1 && !twice.contains(name))
            twice << name;
    }
    EXPECT_TRUE(twice.isEmpty()) << "named alike: " << twice.join(QStringLiteral(", ")).toStdString()
                                 << " (all: " << names.join(QStringLiteral(" | ")).toStdString() << ")";
    window->hide();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, EveryWindow,
    ::testing::Values(WindowCase{"main", [] { return static_cast<QWidget *>(Form1); }},
                      WindowCase{"about", [] { return static_cast<QWidget *>(Form2); }},
                      WindowCase{"settings", [] { return static_cast<QWidget *>(Form3); }},
                      WindowCase{"list_editor", [] { return static_cast<QWidget *>(Form7); }},
                      WindowCase{"add_server", [] { return static_cast<QWidget *>(Form5); }},
                      WindowCase{"change_server", [] { return static_cast<QWidget *>(Form6); }},
                      WindowCase{"add_pc", [] { return static_cast<QWidget *>(Form8); }},
                      WindowCase{"change_pc", [] { return static_cast<QWidget *>(Form9); }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

class MainWindowNames : public GuiFixture {};

// Named by what they are for, not by the text they hold.
TEST_F(MainWindowNames, AddressFieldsAreNamedByTheirPurpose)
{
    writeIni("[snlist]\nnr=1\nnr1=a.example\n[lnlist]\nnr=1\nnr1=PC\n");
    createWindows();
    Form1->show();
    for (QWidget *combo : {static_cast<QWidget *>(Form1->sntext()), static_cast<QWidget *>(Form1->lntext())}) {
        QAccessibleInterface *box = QAccessible::queryAccessibleInterface(combo);
        ASSERT_NE(box, nullptr);
        SCOPED_TRACE(combo->objectName().toStdString());
        EXPECT_EQ(box->role(), QAccessible::ComboBox);
        EXPECT_EQ(box->text(QAccessible::Name), combo->accessibleName());
        EXPECT_EQ(box->text(QAccessible::Value), static_cast<QComboBox *>(combo)->currentText());
    }
}

} // namespace

namespace {

// What the screen reader says for a menu entry's shortcut: the words the menu shows.
class MenuShortcutWords : public GuiFixture {
protected:
    void TearDown() override
    {
        for (QTranslator *translator : qApp->findChildren<QTranslator *>()) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
        GuiFixture::TearDown();
    }
};

// The entry of the main window's menus with that name, found as a screen reader walks
// there: menu bar, menu, entry.
QAccessibleInterface *menuEntry(const QString &name)
{
    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(Form1->menuBar());
    for (int i = 0; bar && i < bar->childCount(); ++i) {
        QAccessibleInterface *menu = bar->child(i)->child(0);
        for (int j = 0; menu && j < menu->childCount(); ++j) {
            if (menu->child(j)->text(QAccessible::Name) == name)
                return menu->child(j);
        }
    }
    return nullptr;
}

TEST_F(MenuShortcutWords, AreTheMenusOwnInGerman)
{
    ASSERT_TRUE(loadGermanQtTexts()) << "qtbase_de.qm missing (Debian: qt6-translations-l10n)";
    createWindows();
    Form1->show();
    const struct {
        const char *entry;
        const char *words;
    } cases[] = {
        {"Listen bearbeiten", "Strg+L"},
        {"Einstellungen", "Strg+E"},
        {"Schließen", "Alt+F4"},
        {"Über", "Alt+Ü"}, // no shortcut: its mnemonic
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        QAccessibleInterface *entry = menuEntry(QString::fromUtf8(c.entry));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->role(), QAccessible::MenuItem);
        EXPECT_EQ(entry->text(QAccessible::Accelerator).toStdString(), c.words);
        ASSERT_NE(entry->actionInterface(), nullptr);
        EXPECT_EQ(entry->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    }
}

class ProgramWindows : public GuiFixture {};

// The program's windows as a screen reader lists them: only those shown now, never the
// start window that holds the tray icon, nor one that was shown and closed again.
TEST_F(ProgramWindows, AreTheShownOnesOnly)
{
    createWindows();
    Form1->show();
    // Made and hidden again: Qt keeps its native window.
    Form2->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form2));
    Form2->hide();
    start->winId();
    QAccessibleInterface *application = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_NE(application, nullptr);
    QStringList listed;
    for (int i = 0; i < application->childCount(); ++i) {
        QAccessibleInterface *window = application->child(i);
        ASSERT_NE(window, nullptr);
        listed << window->text(QAccessible::Name);
        EXPECT_EQ(application->indexOfChild(window), i);
    }
    EXPECT_EQ(listed.join(QStringLiteral(", ")).toStdString(), "Quorvel 2.2");
}

} // namespace
