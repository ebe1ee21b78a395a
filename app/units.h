#pragma once
#include <QWidget>

class QMenu;
class QAction;
class QSystemTrayIcon;
class QTimer;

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

    // Shows the icon where a notification area exists; elsewhere nothing changes.
    void AddTrayIcon();
    void RemoveTrayIcon();
    // While the icon is shown: when the notification area has gone, the main window
    // comes back and the icon goes. Runs every two seconds.
    void checkNotificationArea();
    bool trayIconShown() const { return TrayIconShown; }

    QSystemTrayIcon *trayIcon() const { return m_icon; }
    QMenu *PopupMenu1() const { return m_menu; }

    // The icon's events; public so the tray can be driven without a notification area.
    void TrayIconMessage(int reason);

public slots:
    void Anzeigen1Click();
    void Listenbearbeiten1Click();
    void Einstellungen1Click();
    void Beenden1Click();

private:
    bool TrayIconShown = false;
    bool m_started = false;       // the start decision has run
    bool m_showRequested = false; // a show asked for before that
    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;
    QTimer *m_areaWatch = nullptr;
};
