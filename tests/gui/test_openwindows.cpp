// Every way of opening a window (tray menu, main menu, shortcut, a second start) finds
// a window that is open already, minimized, or hidden behind a modal one, and brings the
// right one forward: no error box, and no window left that ignores its input.
#include "support/GuiFixture.h"

#include "about/Unit2.h"
#include "app/CommandLine.h"
#include "app/Forms.h"
#include "app/Unit1.h"
#include "app/units.h"
#include "app/unitspl.h"
#include "dialogs/Unit3.h"
#include "dialogs/Unit7.h"
#include "platform/Modal.h"
#include "support/WaitUntil.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

enum class Path { TrayLists, TraySettings, CtrlL, CtrlE, About, SecondStart };
enum class Situation { TargetOpen, TargetMinimized, OtherModalOpen };

struct OpenCase {
    Path path;
    Situation situation;
};

const char *pathName(Path p)
{
    switch (p) {
    case Path::TrayLists: return "TrayLists";
    case Path::TraySettings: return "TraySettings";
    case Path::CtrlL: return "CtrlL";
    case Path::CtrlE: return "CtrlE";
    case Path::About: return "About";
    case Path::SecondStart: return "SecondStart";
    }
    return "?";
}

const char *situationName(Situation s)
{
    switch (s) {
    case Situation::TargetOpen: return "TargetOpen";
    case Situation::TargetMinimized: return "TargetMinimized";
    case Situation::OtherModalOpen: return "OtherModalOpen";
    }
    return "?";
}

void PrintTo(const OpenCase &c, std::ostream *os) { *os << pathName(c.path) << '_' << situationName(c.situation); }

// The window each path opens.
QWidget *target(Path p)
{
    switch (p) {
    case Path::TrayLists:
    case Path::CtrlL: return Form7;
    case Path::TraySettings:
    case Path::CtrlE: return Form3;
    case Path::About: return Form2;
    case Path::SecondStart: return Form1;
    }
    return nullptr;
}

QAction *shortcutItem(const char *name, const char *keys)
{
    auto *item = Form1->findChild<QAction *>(QLatin1String(name));
    EXPECT_EQ(item->shortcut(), QKeySequence(QLatin1String(keys)));
    return item;
}

void runPath(Path p)
{
    switch (p) {
    case Path::TrayLists: start->PopupMenu1()->findChild<QAction *>(QStringLiteral("Listenbearbeiten1"))->trigger(); break;
    case Path::TraySettings: start->PopupMenu1()->findChild<QAction *>(QStringLiteral("Einstellungen1"))->trigger(); break;
    // The keys trigger the main menu's items; a modal window keeps Qt from delivering
    // them here, while the window manager still lets the user focus the main window.
    case Path::CtrlL: shortcutItem("Listenbearbeiten1", "Ctrl+L")->trigger(); break;
    case Path::CtrlE: shortcutItem("Einstellungen1", "Ctrl+E")->trigger(); break;
    case Path::About: Form1->findChild<QAction *>(QStringLiteral("ber1"))->trigger(); break;
    case Path::SecondStart: start->showOnRequest(); break;
    }
}

// Opens a window as the program does (modal windows in their own loop) and runs inside
// while it is open; the window is closed afterwards.
void whileOpen(QWidget *window, bool modal, const std::function<void()> &inside)
{
    if (window == Form1) {
        inside();
        return;
    }
    if (!modal) {
        window->show();
        inside();
        window->hide();
        return;
    }
    QTimer::singleShot(0, qApp, [window, inside] {
        inside();
        if (auto *dialog = qobject_cast<QDialog *>(window))
            dialog->reject();
        window->hide();
    });
    showModal(window);
}

class OpenWindows : public GuiFixture, public ::testing::WithParamInterface<OpenCase> {
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        createWindows();
        // A normal start: the main window is up and a second start is answered at once.
        appSwitches() = parseSwitches({QStringLiteral("/s")});
        start->Cref1();
        ASSERT_TRUE(Form1->isVisible());
    }
    void TearDown() override
    {
        appSwitches() = {};
        GuiFixture::TearDown();
    }
};

TEST_P(OpenWindows, TheRightWindowComesForwardWithoutAnError)
{
    const OpenCase c = GetParam();
    QWidget *wanted = target(c.path);
    // The other modal window: the list editor, or About where the editor is the target.
    QWidget *other = wanted == Form7 ? static_cast<QWidget *>(Form2) : static_cast<QWidget *>(Form7);
    QWidget *expected = c.situation == Situation::OtherModalOpen ? other : wanted;
    QWidget *opened = c.situation == Situation::OtherModalOpen ? other : wanted;
    // Settings from the tray is the one modeless window.
    const bool modal = !(opened == Form3 && c.path == Path::TraySettings);

    bool ran = false;
    whileOpen(opened, modal, [&] {
        ran = true;
        if (c.situation == Situation::TargetMinimized) {
            opened->showMinimized();
            ASSERT_TRUE(waitUntil([&] { return opened->isMinimized(); }, 5000));
        }
        // A window opened by mistake would block here: closed after a while, so the
        // test reports it instead of hanging.
        QSet<QWidget *> before;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                before.insert(w);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w->isVisible() && !before.contains(w)) {
                    if (auto *dialog = qobject_cast<QDialog *>(w))
                        dialog->reject();
                    w->hide();
                }
            }
        });
        watchdog.start(3000);

        runPath(c.path);

        EXPECT_TRUE(watchdog.isActive()) << "another window was opened and blocked the program";
        EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
        EXPECT_TRUE(expected->isVisible());
        EXPECT_TRUE(waitUntil([&] { return !expected->isMinimized(); }, 5000)) << "still minimized";
        EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == expected; }, 5000))
            << "active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString()
                                                            : std::string("none"));
        // Whatever modal window is up is the one the user sees.
        QWidget *blocking = QApplication::activeModalWidget();
        EXPECT_TRUE(blocking == nullptr || blocking == expected);
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && !before.contains(w))
                ADD_FAILURE() << "opened in addition: " << w->windowTitle().toStdString();
        }
    });
    EXPECT_TRUE(ran);
}

std::vector<OpenCase> allCases()
{
    std::vector<OpenCase> cases;
    for (Path p : {Path::TrayLists, Path::TraySettings, Path::CtrlL, Path::CtrlE, Path::About, Path::SecondStart})
        for (Situation s : {Situation::TargetOpen, Situation::TargetMinimized, Situation::OtherModalOpen})
            cases.push_back({p, s});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Paths, OpenWindows, ::testing::ValuesIn(allCases()), [](const auto &info) {
    return std::string(pathName(info.param.path)) + '_' + situationName(info.param.situation);
});

// A tray action that opens a window during an update's wait opens it once the update
// has ended, so the lists the update started from stay as they were meanwhile.
TEST_F(OpenWindows, TrayActionsDuringAnUpdateWaitUntilItHasEnded)
{
    struct Step {
        const char *action;
        QWidget *window;
    };
    writeIni("[Einstellungen]\nsn=0\nln=1\n[lnlist]\nnr=1\nnr1=PC\n");
    start->neustart();
    Form1->FormShow();
    for (const Step &step : {Step{"Listenbearbeiten1", Form7}, Step{"Einstellungen1", Form3}}) {
        SCOPED_TRACE(step.action);
        bool openDuringUpdate = true;
        bool openedAfterwards = false;
        processes.clear();
        // The network PC's answer is awaited while the user picks the tray action.
        setProcessRunner([&](const QString &program, const QStringList &args, const QStringList &env, int) {
            processes.push_back({program, args, env});
            start->PopupMenu1()->findChild<QAction *>(QLatin1String(step.action))->trigger();
            QTest::qWait(100);
            openDuringUpdate = step.window->isVisible();
            return processResult;
        });
        // The editor is modal: answered from inside its own loop once it shows.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (Form7->isVisible()) {
                openedAfterwards = true;
                Form7->reject();
            }
        });
        answer.start(20);
        Form1->Button1Click();
        ASSERT_EQ(processes.size(), 1u);
        EXPECT_FALSE(openDuringUpdate);
        if (step.window == Form3) {
            EXPECT_TRUE(waitUntil([] { return Form3->isVisible(); }, 5000));
            Form3->reject();
        } else {
            EXPECT_TRUE(waitUntil([&] { return openedAfterwards; }, 5000));
        }
    }
}

} // namespace
