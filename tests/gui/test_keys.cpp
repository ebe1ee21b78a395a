// The keyboard: the main menu's shortcuts in every control, the list editor's
// letters on both halves, Enter on a focused button, and where the focus starts.
#include "support/GuiFixture.h"

#include "about/Unit2.h"
#include "app/Forms.h"
#include "app/Unit1.h"
#include "app/units.h"
#include "app/unitspl.h"
#include "dialogs/Unit3.h"
#include "dialogs/Unit5.h"
#include "dialogs/Unit6.h"
#include "dialogs/Unit7.h"
#include "dialogs/Unit8.h"
#include "dialogs/Unit9.h"
#include "support/WaitUntil.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>

namespace {

bool activate(QWidget *window)
{
    window->show();
    window->activateWindow();
    // Not isActiveWindow(): a window whose transient child was active last counts as active too.
    return waitUntil([window] { return QApplication::activeWindow() == window; }, 5000);
}

class KeysTest : public GuiFixture {
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        createWindows();
    }
};

TEST_F(KeysTest, MainMenuShortcutsWinInEveryControlOfTheMainWindow)
{
    struct Key {
        const char *name;
        QKeyCombination key;
        const char *action;
        QWidget *(*opens)();
    };
    // On X11 a field claims Ctrl+E as "end of line"; the test platform's key scheme does
    // not, so a menu item given Ctrl+A, which every field claims as "select all", stands in.
    const Key keys[] = {
        {"Ctrl+E", Qt::ControlModifier | Qt::Key_E, "Einstellungen1", [] { return static_cast<QWidget *>(Form3); }},
        {"Ctrl+L", Qt::ControlModifier | Qt::Key_L, "Listenbearbeiten1", [] { return static_cast<QWidget *>(Form7); }},
        {"Ctrl+A", Qt::ControlModifier | Qt::Key_A, "Einstellungen1", [] { return static_cast<QWidget *>(Form3); }},
    };
    ASSERT_TRUE(activate(Form1));
    Form1->sntext()->setEditText(QStringLiteral("server.example"));
    Form1->lntext()->setEditText(QStringLiteral("BUERO"));
    const std::pair<const char *, QWidget *> controls[] = {
        {"server field", Form1->sntext()},
        {"computer field", Form1->lntext()},
        {"Button1", findButton(Form1, "Button1")},
        {"sn", Form1->sn()},
        {"ln", Form1->ln()},
    };
    for (const Key &k : keys) {
        auto *action = Form1->findChild<QAction *>(QLatin1String(k.action));
        ASSERT_NE(action, nullptr);
        const QKeySequence designed = action->shortcut();
        action->setShortcut(k.key);
        for (const auto &[controlName, control] : controls) {
            SCOPED_TRACE(std::string(controlName) + " / " + k.name);
            ASSERT_TRUE(activate(Form1));
            control->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), control);
            auto *box = qobject_cast<QComboBox *>(control);
            QLineEdit *field = box ? box->lineEdit() : nullptr;
            if (field)
                field->setCursorPosition(0);
            // The window opens modally; note it and close it as soon as it is up.
            bool opened = false;
            whenIdle([&] {
                opened = k.opens()->isVisible();
                k.opens()->close();
            });
            QTest::keyClick(control, k.key.key(), k.key.keyboardModifiers());
            QApplication::processEvents();
            EXPECT_TRUE(opened);
            EXPECT_FALSE(k.opens()->isVisible());
            if (field) {
                EXPECT_EQ(field->cursorPosition(), 0) << "the field took the key";
                EXPECT_FALSE(field->hasSelectedText()) << "the field took the key";
            }
        }
        action->setShortcut(designed);
    }
    EXPECT_EQ(Form1->sntext()->currentText(), QStringLiteral("server.example"));
    EXPECT_EQ(Form1->lntext()->currentText(), QStringLiteral("BUERO"));
    EXPECT_TRUE(messages.empty());
}

TEST_F(KeysTest, OtherControlKeysStayWithTheField)
{
    ASSERT_TRUE(activate(Form1));
    QLineEdit *field = Form1->sntext()->lineEdit();
    Form1->sntext()->setFocus();
    field->setText(QStringLiteral("server.example"));
    field->setCursorPosition(0);
    QTest::keyClick(Form1->sntext(), Qt::Key_End);
    EXPECT_EQ(field->cursorPosition(), field->text().size());
    QTest::keyClick(Form1->sntext(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(field->selectedText(), QStringLiteral("server.example"));
}

TEST_F(KeysTest, MainWindowOpensWithTheFocusOnTheUpdateButton)
{
    ASSERT_TRUE(activate(Form1));
    EXPECT_EQ(QApplication::focusWidget(), findButton(Form1, "Button1"));
}

// The two sources are one radio group in the tab order: Tab and Shift+Tab enter it at the
// chosen button and pass the other; the rest of the designed order stays.
TEST_F(KeysTest, TabEntersTheSourceGroupAtTheChosenButton)
{
    struct Case {
        const char *name;
        bool server;
        bool computer;
        const char *forward[5]; // from the update button round to it again
    };
    const Case cases[] = {
        {"server chosen", true, false, {"Button1", "sn", "sntext", "lntext", "Button1"}},
        {"network PC chosen", false, true, {"Button1", "ln", "sntext", "lntext", "Button1"}},
    };
    const auto name = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(activate(Form1));
        (c.server ? Form1->sn() : Form1->ln())->setChecked(true);
        ASSERT_EQ(Form1->sn()->isChecked(), c.server);
        ASSERT_EQ(Form1->ln()->isChecked(), c.computer);
        // Each button had the focus once, as a press of the pointer on it gives it.
        Form1->ln()->setFocus();
        Form1->sn()->setFocus();
        findButton(Form1, "Button1")->setFocus();
        ASSERT_EQ(name(), QStringLiteral("Button1"));
        QStringList forward{name()};
        for (int i = 1; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            forward << name();
        }
        QStringList backward{name()};
        for (int i = 1; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            backward.prepend(name());
        }
        QStringList expected;
        for (const char *widget : c.forward)
            expected << QLatin1String(widget);
        EXPECT_EQ(forward, expected);
        EXPECT_EQ(backward, expected);
    }
    // An arrow key in the group chooses the other source; Tab then leaves the group.
    Form1->sn()->setChecked(true);
    Form1->sn()->setFocus();
    QTest::keyClick(Form1->sn(), Qt::Key_Down);
    EXPECT_TRUE(Form1->ln()->isChecked());
    EXPECT_EQ(name(), QStringLiteral("ln"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(name(), QStringLiteral("sntext"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(name(), QStringLiteral("ln"));
}

TEST_F(KeysTest, EnterPressesTheFocusedButtonInEveryWindow)
{
    const std::pair<const char *, QWidget *> windows[] = {
        {"Form1", Form1}, {"spl", spl},   {"start", start}, {"Form2", Form2}, {"Form3", Form3},
        {"Form5", Form5}, {"Form6", Form6}, {"Form7", Form7}, {"Form8", Form8}, {"Form9", Form9},
    };
    int pressed = 0;
    for (const auto &[windowName, window] : windows) {
        const QList<QPushButton *> buttons = window->findChildren<QPushButton *>();
        if (buttons.isEmpty())
            continue;
        ASSERT_TRUE(activate(window)) << windowName;
        for (QPushButton *button : buttons) {
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
                SCOPED_TRACE(std::string(windowName) + " / " + button->objectName().toStdString()
                             + (key == Qt::Key_Enter ? " / keypad Enter" : " / Return"));
                // Only whether it is pressed counts here; what it does is tested with each window.
                QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
                QSignalSpy clicks(button, &QAbstractButton::clicked);
                button->setFocus();
                ASSERT_EQ(QApplication::focusWidget(), button);
                QTest::keyClick(button, key);
                EXPECT_EQ(clicks.count(), 1);
                ++pressed;
            }
        }
        window->hide();
    }
    EXPECT_GT(pressed, 0);
}

TEST_F(KeysTest, EnterOnTheFocusedUpdateButtonRunsTheUpdate)
{
    Form1->ln()->setChecked(true);
    ASSERT_TRUE(activate(Form1));
    Form1->lntext()->setEditText(QStringLiteral("BUERO"));
    QPushButton *button = findButton(Form1, "Button1");
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].arguments.last(), QStringLiteral("--server=BUERO"));
}

// Alt and the underlined letter in the list editor, with its buttons' own actions
// replaced by a record of which button was pressed.
class ListEditorLettersTest : public KeysTest {
protected:
    void SetUp() override
    {
        KeysTest::SetUp();
        for (const char *name : {"Button2", "Button3", "Button4", "Button7", "Button8", "Button9"}) {
            QPushButton *button = findButton(Form7, name);
            QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
            spies.emplace_back(button->objectName(), std::make_unique<QSignalSpy>(button, &QAbstractButton::clicked));
        }
    }

    // The names of the buttons pressed since the last call.
    QStringList pressed()
    {
        QStringList names;
        for (const auto &[name, spy] : spies) {
            for (qsizetype i = 0; i < spy->count(); ++i)
                names << name;
            spy->clear();
        }
        return names;
    }

    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
};

TEST_F(ListEditorLettersTest, TheLetterPressesTheButtonOfTheHalfWithTheFocus)
{
    struct Letter {
        Qt::Key key;
        const char *left;
        const char *right;
    };
    const Letter letters[] = {
        {Qt::Key_H, "Button2", "Button7"},           // &Hinzufügen
        {Qt::Key_E, "Button3", "Button8"},           // &Entfernen
        {Qt::Key_Adiaeresis, "Button4", "Button9"}, // &Ändern
    };
    struct Focus {
        const char *widget;
        bool right;
    };
    const Focus places[] = {
        {"ListBox1", false}, {"Button6", false}, {"Button3", false}, // left half
        {"ListBox2", true},  {"Button11", true}, {"Button7", true},  // right half
        {"Button1", false},                                         // neither: the left
    };
    ASSERT_TRUE(activate(Form7));
    for (const Focus &place : places) {
        for (const Letter &letter : letters) {
            SCOPED_TRACE(std::string(place.widget) + " / " + QKeySequence(letter.key).toString().toStdString());
            auto *focus = Form7->findChild<QWidget *>(QLatin1String(place.widget));
            ASSERT_NE(focus, nullptr);
            focus->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), focus);
            QTest::keyClick(focus, letter.key, Qt::AltModifier);
            // The button is pressed visibly, its click follows a moment later.
            QStringList got;
            waitUntil(
                [&] {
                    got << pressed();
                    return !got.isEmpty();
                },
                3000);
            QTest::qWait(150); // a second press would show by now
            got << pressed();
            EXPECT_EQ(got.join(QLatin1Char(' ')).toStdString(), place.right ? letter.right : letter.left);
            // The focus stays where it was, so the letter can be pressed again.
            EXPECT_EQ(QApplication::focusWidget(), focus);
        }
    }
}

} // namespace
