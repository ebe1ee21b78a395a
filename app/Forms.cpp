#include "app/Forms.h"

#include "about/Unit2.h"
#include "app/Unit1.h"
#include "app/units.h"
#include "app/unitspl.h"
#include "dialogs/Unit3.h"
#include "dialogs/Unit5.h"
#include "dialogs/Unit6.h"
#include "dialogs/Unit7.h"
#include "dialogs/Unit8.h"
#include "dialogs/Unit9.h"
#include "platform/FixedWindows.h"
#include "platform/Message.h"
#include "platform/OnScreen.h"

#include <QEvent>
#include <QPointer>
#include <QWindow>
#include <initializer_list>

TForm1 *Form1 = nullptr;
Tspl *spl = nullptr;
Tstart *start = nullptr;
TForm2 *Form2 = nullptr;
TForm3 *Form3 = nullptr;
TForm9 *Form9 = nullptr;
TForm7 *Form7 = nullptr;
TForm8 *Form8 = nullptr;
TForm6 *Form6 = nullptr;
TForm5 *Form5 = nullptr;

namespace {
// Said when the tray option was switched on where no icon can be shown.
const QString kNoNotificationArea =
    QStringLiteral("Auf diesem Desktop gibt es keinen Infobereich (System-Tray) für das Quorvel-TrayIcon. "
                   "Quorvel bleibt deshalb ein Fenster.\rDie Einstellung wurde gespeichert und wirkt, wenn "
                   "Quorvel auf einem Desktop mit Infobereich gestartet wird.");

// The settings window closed with its box clicked: the icon follows the option written.
void followTrayOption(bool on)
{
    start->tray(on);
    // Without an icon the main window is the only way back to the program.
    if (!start->trayIconShown()) {
        Form1->show();
        Form1->raise();
        Form1->activateWindow();
    }
    if (on && !start->trayIconShown())
        showMessage(MsgKind::Information, kNoNotificationArea);
}

// A secondary window belongs over the window that opens it: its native window gets that
// one as transient parent when shown (Wayland compositors ignore positions and go by the
// parent; X11 window managers keep it above). Only the native window: as a widget parent
// the owner would also lend its shortcuts to a tool window, and Alt+F4 in the settings
// would close the main window. Opened from the tray, with the owner hidden, it has none.
class Owner : public QObject {
public:
    Owner(QWidget *window, QWidget *owner) : QObject(window), m_window(window), m_owner(owner)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            if (QWindow *native = m_window->windowHandle())
                native->setTransientParent(m_owner && m_owner->isVisible() ? m_owner->windowHandle() : nullptr);
        }
        return false;
    }

private:
    QWidget *m_window;
    QPointer<QWidget> m_owner;
};
} // namespace

void createForms()
{
    keepFixedWindowsUnmaximized();
    Form1 = new TForm1;
    spl = new Tspl;
    start = new Tstart;
    Form2 = new TForm2;
    Form3 = new TForm3;
    Form9 = new TForm9;
    Form7 = new TForm7;
    Form8 = new TForm8;
    Form6 = new TForm6;
    Form5 = new TForm5;
    // The windows below the application say what happened; the application acts on it.
    Form7->setEntryDialogs(Form5, Form6, Form8, Form9);
    QObject::connect(Form7, &TForm7::listsChanged, start, &Tstart::neustart);
    QObject::connect(Form3, &TForm3::trayOptionSwitched, start, followTrayOption);
    for (QWidget *window : std::initializer_list<QWidget *>{Form2, Form3, Form7})
        new Owner(window, Form1);
    for (QWidget *entry : std::initializer_list<QWidget *>{Form5, Form6, Form8, Form9})
        new Owner(entry, Form7);
    // Designed positions hold only where the window fits on the main window's screen.
    for (QWidget *window : std::initializer_list<QWidget *>{Form2, Form3, Form7, Form5, Form6, Form8, Form9})
        keepOnScreen(window, [] { return Form1 ? Form1->screen() : nullptr; });
}

template <class T> static void destroy(T *&form)
{
    delete form;
    form = nullptr;
}

void destroyForms()
{
    destroy(Form5);
    destroy(Form6);
    destroy(Form8);
    destroy(Form7);
    destroy(Form9);
    destroy(Form3);
    destroy(Form2);
    destroy(start);
    destroy(spl);
    destroy(Form1);
}
