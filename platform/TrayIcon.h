#pragma once
#include <QIcon>
#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

// The program's one tray icon, over its whole life. Whatever order the desktop's events
// come in (the watcher's name, its host flag, its signals, a panel that restarts), it looks
// at the notification area's state and brings the icon there: made once, when an area of
// a kind it can show in is there; shown while such an area is there and the icon is
// wanted; hidden otherwise. Showing registers the item with the watcher, and it is shown
// again only for a watcher that has not had it: at no moment are two items of the
// program registered, and asking again for what is so already changes nothing.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(const QIcon &picture, const QString &toolTip, QMenu *menu, QObject *parent = nullptr);
    ~TrayIcon() override;

    // Tray mode asked for, or no longer; the icon follows at once where it can.
    void setWanted(bool wanted);
    bool wanted() const { return m_wanted; }
    // The icon is in a notification area that shows it.
    bool shown() const { return m_shown; }
    // Made on first use: a start that never shows the icon does not pay for it.
    QSystemTrayIcon *icon() const { return m_icon; }

signals:
    // shown() changed; the icon is in its new state by then.
    void shownChanged(bool shown);
    // A click on the icon (QSystemTrayIcon::ActivationReason).
    void activated(int reason);

private:
    // Brings the icon to the state asked for; a call made meanwhile (by a handler of
    // shownChanged, or by the area's question before the icon is made) runs it once more
    // afterwards instead of from inside.
    void follow();
    void step();

    QIcon m_picture;
    QString m_toolTip;
    QMenu *m_menu;
    QSystemTrayIcon *m_icon = nullptr;
    bool m_wanted = false;
    bool m_shown = false;
    bool m_reported = false;
    bool m_following = false;
    bool m_again = false;
    unsigned m_shownToWatcher = 0; // NotificationArea::watcherRun() when the D-Bus item was shown
};
