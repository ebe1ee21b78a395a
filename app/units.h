#pragma once
#include <QWidget>

class QMenu;
class QAction;
class QSystemTrayIcon;
class TrayIcon;

// The start window: never shown; owns the tray icon and its menu, loads the
// lists into the main window, and holds the start decision.
class Tstart : public QWidget {
    Q_OBJECT
public:
    explicit Tstart(QWidget *parent = nullptr);
    ~Tstart() override;

    // Lists and source choice from the settings file into the main window.
    void neustart();
    // Switches the tray icon on or off.
    void tray(bool value);
    // The start decision, run once by the splash timer.
    void Cref1();
    // Another start of Quorvel asks for the main window: shown now, or once the
    // start decision has run.
    void showOnRequest();

    // Shows the icon where a notification area exists; elsewhere the window stays the
    // way back to the program until an area appears.
    void AddTrayIcon();
    void RemoveTrayIcon();
    // Runs when the icon came into a notification area or left it: gone, the main window
    // comes back; there (again, or for the first time), the close hides the window again.
    void checkNotificationArea();
    bool trayIconShown() const { return TrayIconShown; }

    QSystemTrayIcon *trayIcon() const;
    QMenu *PopupMenu1() const { return m_menu; }

    // The icon's events; public so the tray can be driven without a notification area.
    void TrayIconMessage(int reason);

public slots:
    void Anzeigen1Click();
    void Listenbearbeiten1Click();
    void Einstellungen1Click();
    void Beenden1Click();

private:
    // Once per run, as a desktop notification and on standard error: the icon's kind of
    // area is gone and only an area of the other kind is there, which Qt cannot move the
    // icon to.
    void sayWhyNoIcon();
    // A tray action that opens a window waits for the running update to end.
    bool waitForUpdate(void (Tstart::*action)());
    void runWaitingAction();

    bool TrayIconShown = false;
    bool m_trayWanted = false;    // tray mode asked for (option, settings window)
    bool m_started = false;       // the start decision has run
    bool m_showRequested = false; // a show asked for before that
    bool m_toldOtherKind = false; // sayWhyNoIcon has spoken
    TrayIcon *m_tray = nullptr;
    QMenu *m_menu = nullptr;
    void (Tstart::*m_waiting)() = nullptr; // tray action held back during an update
};
