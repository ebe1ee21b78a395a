// What every window of the program shares with the window system: secondary windows
// belong to the window that opens them, and fixed windows keep their size when the
// window system maximizes them (as Qt's own title bar on Wayland asks it to).
#include "support/GuiFixture.h"

#include "about/Unit2.h"
#include "app/Forms.h"
#include "app/Unit1.h"
#include "dialogs/Unit3.h"
#include "dialogs/Unit5.h"
#include "dialogs/Unit6.h"
#include "dialogs/Unit7.h"
#include "dialogs/Unit8.h"
#include "dialogs/Unit9.h"
#include "platform/OnScreen.h"
#include "support/WaitUntil.h"

#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

class SecondaryWindowsTest : public GuiFixture {
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        createWindows();
    }
};

struct Owned {
    const char *name;
    QWidget *window;
    QWidget *owner;
    QPoint designedPosition;
};

std::vector<Owned> ownedWindows()
{
    return {
        {"About", Form2, Form1, {673, 353}},
        {"settings", Form3, Form1, {309, 247}},
        {"list editor", Form7, Form1, {278, 302}},
        {"add server", Form5, Form7, {297, 240}},
        {"change server", Form6, Form7, {299, 242}},
        {"add PC", Form8, Form7, {299, 243}},
        {"change PC", Form9, Form7, {298, 241}},
    };
}

TEST_F(SecondaryWindowsTest, EachIsTransientForTheWindowThatOpensItAtItsDesignedPlace)
{
    for (const Owned &o : ownedWindows()) {
        SCOPED_TRACE(o.name);
        Form1->show();
        o.owner->show();
        o.window->show();
        ASSERT_NE(o.window->windowHandle(), nullptr);
        EXPECT_EQ(o.window->windowHandle()->transientParent(), o.owner->windowHandle());
        // Only the native window: a widget parent would lend the owner's shortcuts to it.
        EXPECT_EQ(o.window->parentWidget(), nullptr);
        // The designed place where the window fits on the main window's screen, else the nearest that does.
        const QRect area = Form1->screen()->availableGeometry();
        EXPECT_TRUE(area.contains(o.window->frameGeometry()));
        EXPECT_EQ(o.window->pos(), fittedPosition(o.designedPosition, o.window->frameGeometry().size(), area));
        if (area.contains(QRect(o.designedPosition, o.window->frameGeometry().size()))) {
            EXPECT_EQ(o.window->pos(), o.designedPosition);
        }
        o.window->hide();
        o.owner->hide();
    }
}

TEST_F(SecondaryWindowsTest, OpenedWithTheOwnerHiddenTheyHaveNoTransientParent)
{
    // From the tray menu: the main window was shown once, then went to the tray.
    Form1->show();
    Form3->show();
    Form3->hide();
    Form1->hide();
    Form3->show();
    EXPECT_EQ(Form3->windowHandle()->transientParent(), nullptr);
}

TEST_F(SecondaryWindowsTest, TheMainWindowsShortcutsStayOutOfAToolWindow)
{
    Form1->show();
    QSignalSpy ends(Form1, &TForm1::programEnds);
    Form3->show();
    Form3->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form3));
    // Alt+F4 is the main window's "Schließen": in the settings it must not end the program.
    QTest::keyClick(Form3->windowHandle(), Qt::Key_F4, Qt::AltModifier);
    QApplication::processEvents();
    EXPECT_EQ(ends.count(), 0);
    EXPECT_TRUE(Form1->isVisible());
}

TEST_F(SecondaryWindowsTest, FixedWindowsLeaveTheMaximizedStateAtTheirSize)
{
    QMessageBox box;
    box.setText(QStringLiteral("Text"));
    struct Case {
        const char *name;
        QWidget *window;
        bool fixed;
    };
    const Case cases[] = {
        {"main window", Form1, true},     {"About", Form2, true},     {"settings", Form3, true},
        {"list editor", Form7, true},     {"add server", Form5, true}, {"change server", Form6, true},
        {"message box", &box, true},      {"add PC", Form8, false},   {"change PC", Form9, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.window->show();
        const QSize size = c.window->size();
        QWindow *native = c.window->windowHandle();
        ASSERT_NE(native, nullptr);
        // What the maximize button of Qt's title bar does.
        native->setWindowStates(Qt::WindowMaximized);
        if (c.fixed) {
            EXPECT_TRUE(waitUntil(
                [&] {
                    return !(native->windowStates() & Qt::WindowMaximized) && native->maximumSize() == native->minimumSize()
                        && c.window->size() == size;
                },
                5000));
            EXPECT_FALSE(c.window->isMaximized());
            EXPECT_EQ(c.window->size(), size);
        } else {
            // A window that may change its size is left maximized.
            QTest::qWait(200);
            EXPECT_TRUE(c.window->isMaximized());
        }
        c.window->hide();
    }
}

// A user who maximizes a fixed window again, at whatever pause after the last time, gets
// it back at its size: the window is never left fixed while maximized, which a Wayland
// compositor answers by ending the connection (the program with it).
TEST_F(SecondaryWindowsTest, AFixedWindowMaximizedAgainAfterAPauseComesBackAtItsSize)
{
    Form1->show();
    const QSize size = Form1->size();
    QWindow *native = Form1->windowHandle();
    ASSERT_NE(native, nullptr);
    const auto backAtItsSize = [&] {
        return !(native->windowStates() & Qt::WindowMaximized) && native->maximumSize() == native->minimumSize()
            && Form1->size() == size;
    };
    // The pauses of a user between the clicks, from the first click on.
    for (const int pauseMs : {0, 1000, 2500}) {
        SCOPED_TRACE(pauseMs);
        QTest::qWait(pauseMs);
        native->setWindowStates(Qt::WindowMaximized);
        // Lifted with the request, before any answer: a maximized frame may come at once.
        EXPECT_GT(native->maximumSize().width(), size.width());
        EXPECT_TRUE(waitUntil(backAtItsSize, 5000));
    }
    EXPECT_FALSE(Form1->isMaximized());
}

// A compositor that maximizes the window again at every request for the normal state:
// the requests end within two seconds, and nothing keeps asking afterwards.
TEST_F(SecondaryWindowsTest, AskingBackToNormalEndsWhateverTheCompositorDoes)
{
    Form2->show();
    QWindow *native = Form2->windowHandle();
    ASSERT_NE(native, nullptr);
    int askedNormal = 0;
    QObject::connect(native, &QWindow::windowStateChanged, [&](Qt::WindowState state) {
        if (state == Qt::WindowNoState)
            ++askedNormal;
    });
    // The compositor's word that it maximized the window, as the platform passes it on:
    // the state changes, and the spontaneous event follows at once.
    QTimer compositor;
    QObject::connect(&compositor, &QTimer::timeout, [native] {
        if (native->windowStates() & Qt::WindowMaximized)
            return;
        const Qt::WindowStates before = native->windowStates();
        native->setWindowStates(Qt::WindowMaximized);
        QWindowStateChangeEvent report(before);
        // As QTest sends its spontaneous events: sendEvent() would make it a program's own.
        QSpontaneKeyEvent::setSpontaneous(&report);
        qApp->notify(native, &report);
    });
    native->setWindowStates(Qt::WindowMaximized);
    compositor.start(5);
    EXPECT_TRUE(waitUntil([&] { return askedNormal > 0; }, 1000)) << "the guard never asked";
    QTest::qWait(2500);
    const int asked = askedNormal;
    QTest::qWait(1000);
    EXPECT_EQ(askedNormal, asked) << "still asking while the compositor insists";
    compositor.stop();
    Form2->hide();
}

} // namespace
