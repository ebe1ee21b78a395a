#include "app/units.h"

#include "app/CommandLine.h"
#include "app/Forms.h"
#include "app/Unit1.h"
#include "app/unitspl.h"
#include "dialogs/Unit3.h"
#include "dialogs/Unit7.h"
#include "platform/Errors.h"
#include "platform/Modal.h"
#include "platform/Message.h"
#include "platform/NotificationArea.h"
#include "platform/Notify.h"
#include "platform/TrayIcon.h"
#include "settings/IniFile.h"
#include "settings/Keys.h"
#include "settings/Lists.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QThread>
#include <cstdio>
#include <utility>

namespace {

// The two source buttons exclude each other, yet both may be cleared:
// clearing one selects nothing else.
void setSource(QRadioButton *button, bool checked)
{
    if (checked) {
        button->setChecked(true);
        return;
    }
    const bool exclusive = button->autoExclusive();
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(exclusive);
}

QAction *addItem(QMenu *menu, const char *name, const QString &text, const char *picture)
{
    QAction *action = menu->addAction(QIcon(QString::fromLatin1(picture)), text);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}
} // namespace

Tstart::Tstart(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("start"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Start"));
    resize(115, 36);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("PopupMenu1"));
    QAction *show = addItem(m_menu, "Anzeigen1", QStringLiteral("Anzeigen"), ":/resources/pictures/menu-show.png");
    m_menu->setDefaultAction(show);
    QAction *lists = addItem(m_menu, "Listenbearbeiten1", QStringLiteral("Listen bearbeiten"),
                             ":/resources/pictures/menu-lists.png");
    QAction *settings = addItem(m_menu, "Einstellungen1", QStringLiteral("Einstellungen"),
                                ":/resources/pictures/menu-settings.png");
    m_menu->addSeparator()->setObjectName(QStringLiteral("N1"));
    QAction *quit = addItem(m_menu, "Beenden1", QStringLiteral("Beenden"), ":/resources/pictures/menu-quit.png");
    connect(show, &QAction::triggered, this, &Tstart::Anzeigen1Click);
    connect(lists, &QAction::triggered, this, &Tstart::Listenbearbeiten1Click);
    connect(settings, &QAction::triggered, this, &Tstart::Einstellungen1Click);
    connect(quit, &QAction::triggered, this, &Tstart::Beenden1Click);

    m_tray = new TrayIcon(Form1->windowIcon(), appTitle(), m_menu, this);
    connect(m_tray, &TrayIcon::activated, this, &Tstart::TrayIconMessage);
    connect(m_tray, &TrayIcon::shownChanged, this, &Tstart::checkNotificationArea);
    // After the icon has followed (connected first): only an area of the other kind may
    // have come, which the icon cannot go to.
    connect(NotificationArea::instance(), &NotificationArea::changed, this, &Tstart::checkNotificationArea);
    // Queued: the update's own handler has returned before a held-back window opens.
    connect(Form1, &TForm1::updateFinished, this, &Tstart::runWaitingAction, Qt::QueuedConnection);

    // FormCreate
    neustart();
}

Tstart::~Tstart() = default;

QSystemTrayIcon *Tstart::trayIcon() const { return m_tray->icon(); }

void Tstart::neustart()
{
    // One read of the file serves every value of this operation.
    const IniData ini = SettingsFile().snapshot();
    const StoredLists lists = readLists(ini);
    Form1->settingsRead(ini);
    setSource(Form1->sn(), ini.ReadBool(iniKeys::kSettings, iniKeys::kServerSource, true));
    setSource(Form1->ln(), ini.ReadBool(iniKeys::kSettings, iniKeys::kComputerSource, false));
    // New items must not touch the texts the fields show.
    const auto refill = [](QComboBox *field, const QStringList &items) {
        const QString text = field->currentText();
        field->clear();
        field->addItems(items);
        field->setCurrentIndex(-1);
        field->setEditText(text);
    };
    refill(Form1->sntext(), lists.servers);
    refill(Form1->lntext(), lists.computers);
}

void Tstart::AddTrayIcon()
{
    m_trayWanted = true;
    m_tray->setWanted(true);
    // Nobody could click an icon without an area that shows it: the close must not hide
    // the window.
    if (!m_tray->shown()) {
        sayWhyNoIcon();
        return;
    }
    TrayIconShown = true;
    Form1->tray(true);
}

void Tstart::sayWhyNoIcon()
{
    const NotificationArea *area = NotificationArea::instance();
    if (m_toldOtherKind || !area->onlyOtherKind())
        return;
    m_toldOtherKind = true;
    const bool xembedIcon = area->iconKind() == NotificationArea::Kind::XEmbed;
    const QString made = xembedIcon ? QStringLiteral("einen XEmbed-Infobereich")
                                    : QStringLiteral("einen Infobereich über D-Bus (StatusNotifierItem)");
    const QString shows = xembedIcon ? QStringLiteral("nur Symbole über D-Bus (StatusNotifierItem)")
                                     : QStringLiteral("nur XEmbed-Symbole");
    const QString text = QStringLiteral("Das Tray-Symbol wurde in dieser Sitzung für %1 angelegt; der Infobereich, "
                                        "der jetzt läuft, zeigt %2, und dorthin kann es nicht wechseln. Das Fenster "
                                        "bleibt deshalb offen. Starten Sie Quorvel neu, damit das Symbol dort "
                                        "erscheint.")
                             .arg(made, shows);
    std::fputs((QStringLiteral("quorvel: ") + text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    // Started from the menu, nobody reads standard error: the desktop says it, or, where
    // no notification service answers, a message box once this event is done.
    if (!notifyDesktop(QStringLiteral("Kein Tray-Symbol für Quorvel"), text))
        QMetaObject::invokeMethod(this, [text] { showMessage(MsgKind::Information, text); }, Qt::QueuedConnection);
}

void Tstart::RemoveTrayIcon()
{
    m_trayWanted = false;
    m_tray->setWanted(false);
    TrayIconShown = false;
    Form1->tray(false);
}

void Tstart::checkNotificationArea()
{
    if (!m_trayWanted)
        return;
    if (TrayIconShown && !m_tray->shown()) {
        // The area went: the window is the way back to the program until one comes.
        TrayIconShown = false;
        Form1->tray(false);
        Anzeigen1Click();
        sayWhyNoIcon();
    } else if (!TrayIconShown && m_tray->shown()) {
        TrayIconShown = true;
        Form1->tray(true);
    } else if (!TrayIconShown) {
        sayWhyNoIcon();
    }
}

void Tstart::tray(bool value)
{
    if (value && !TrayIconShown)
        AddTrayIcon();
    else if (!value && TrayIconShown)
        RemoveTrayIcon();
    else if (!value) {
        // Switched off while no area held the icon: none comes later.
        m_trayWanted = false;
        m_tray->setWanted(false);
    }
}

void Tstart::TrayIconMessage(int reason)
{
    // The right button opens the attached menu by itself; every other event is ignored.
    if (reason == QSystemTrayIcon::Trigger)
        Anzeigen1Click();
}

void Tstart::Anzeigen1Click()
{
    // A modal window blocks the main window: it has to be answered first.
    bringForwardBelowModals(Form1);
}

bool Tstart::waitForUpdate(void (Tstart::*action)())
{
    if (!Form1->updating())
        return false;
    m_waiting = action;
    return true;
}

void Tstart::runWaitingAction()
{
    if (auto action = std::exchange(m_waiting, nullptr))
        (this->*action)();
}

void Tstart::Listenbearbeiten1Click()
{
    // The editor rewrites the lists the running update was started from.
    if (waitForUpdate(&Tstart::Listenbearbeiten1Click))
        return;
    guarded([] { openModal(Form7); });
}

void Tstart::Einstellungen1Click()
{
    if (waitForUpdate(&Tstart::Einstellungen1Click))
        return;
    openModeless(Form3);
}

void Tstart::Beenden1Click()
{
    RemoveTrayIcon();
    Form1->close();
}

void Tstart::Cref1()
{
    const Switches &switches = appSwitches();
    if (switches.unattended) {
        Form1->tray(false);
        TrayIconShown = false;
        Form1->autoakt();
        // A refused settings write keeps the main window from closing; an unattended
        // run must end all the same instead of staying behind unseen.
        if (!Form1->closedForGood())
            emit Form1->programEnds();
    } else {
        bool trayOption = false;
        guarded([&] { trayOption = SettingsFile().ReadBool(iniKeys::kSettings, iniKeys::kTray, false); });
        // Without a notification area the icon could never be clicked: show the window instead.
        if (trayOption)
            AddTrayIcon();
        if (!TrayIconShown) {
            Form1->show();
            Form1->tray(false);
            TrayIconShown = false;
        }
    }
    if (!switches.noSplash)
        spl->fadeOut();
    spl->close();
    m_started = true;
    if (std::exchange(m_showRequested, false))
        Anzeigen1Click();
}

void Tstart::showOnRequest()
{
    if (m_started)
        Anzeigen1Click();
    else
        m_showRequested = true;
}
