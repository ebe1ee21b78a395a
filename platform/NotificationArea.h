#pragma once
#include <QObject>
#include <functional>

class QSystemTrayIcon;

// Whether the desktop has a notification area that can hold the tray icon, followed by
// events: on the session bus the StatusNotifierItem watcher's name and whether a host
// (the panel that shows the items) is registered with it, and on X11 the owner of the
// XEmbed tray selection of the screen. Nothing is polled.
//
// Qt makes a tray icon for one kind of area and keeps that kind for the whole run: at the
// first icon it asks the watcher whether a host is registered, a D-Bus icon if so, else
// its XEmbed icon (which can show only on X11). So the icon is made only once an area
// exists that its kind can show in, and from then on only an area of that kind counts.
class NotificationArea : public QObject {
    Q_OBJECT
public:
    enum class Kind { None, StatusNotifier, XEmbed };

    // The one watcher of the program, made on first use and owned by the application.
    static NotificationArea *instance();
    ~NotificationArea() override;

    // An icon can be shown now: before it is made, in an area of a kind this display
    // can show; once it is made, in an area of its kind.
    bool available() const;
    // The icon's kind cannot show here, while an area of the other kind is there.
    bool onlyOtherKind() const;
    Kind iconKind() const { return m_kind; }
    // Counts the owners the watcher's name has had: an item shown to an earlier one is
    // not known to the watcher that runs now.
    unsigned watcherRun() const { return m_watcherRun; }

    // To be called right before the tray icon is made: the kind Qt will make it for, with
    // the question Qt asks (the watcher is asked now), and None when no area could show
    // it (make none then). Once an icon was made, its kind, or None while no area of that
    // kind is there. What the question learns reaches changed() later, never from here.
    Kind prepareIcon();
    // While a modal window is open the XEmbed icon still answers clicks: Qt would drop
    // them, as it does for every window outside the modal window's chain.
    void keepIconAnsweringWhileModal(QSystemTrayIcon *icon);

signals:
    // A notification area came or went, its host registered, or another watcher took the
    // name. Queued, once for the events that came meanwhile, never from inside a call.
    void changed();

private:
    explicit NotificationArea(QObject *parent);
    friend void notificationAreaProbeChanged();
    void watcherAppeared();
    void askHost();
    void setHost(bool registered);
    bool hostRegisteredNow();
    bool xembedThere() const;
    void update();
    void settle();

private slots:
    void hostRegistered();
    void hostUnregistered();
    void watcherPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    struct X11Tray;
    class TrayClicks;
    bool m_watcher = false;    // the watcher's name is owned
    bool m_host = false;       // ... and a host is registered with it
    unsigned m_watcherRun = 0; // answers of an earlier owner of the name are stale
    Kind m_kind = Kind::None;  // the kind of the icon made, fixed for the run
    bool m_lastAvailable = false;
    bool m_lastOther = false;
    unsigned m_lastRun = 0;
    bool m_settlePending = false;
    X11Tray *m_x11 = nullptr;
    TrayClicks *m_trayClicks = nullptr;
};

bool notificationAreaAvailable();

// Tests decide the answer instead of the platform; pass an empty function to restore.
using NotificationAreaProbe = std::function<bool()>;
void setNotificationAreaProbe(NotificationAreaProbe probe);
// Tests: the probe's answer may have changed; the watcher reports it as the platform would.
void notificationAreaProbeChanged();
