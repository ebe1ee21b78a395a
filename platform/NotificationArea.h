#pragma once
#include <QObject>
#include <functional>

// Whether the desktop has a notification area that can hold the tray icon, followed by
// events: the owner of the StatusNotifierItem watcher on the session bus, and on X11
// the owner of the XEmbed tray selection of the screen. Nothing is polled.
class NotificationArea : public QObject {
    Q_OBJECT
public:
    // The one watcher of the program, made on first use and owned by the application.
    static NotificationArea *instance();
    ~NotificationArea() override;

    bool available() const;

signals:
    // A notification area came or went (also the first one after the start).
    void availabilityChanged(bool available);

private:
    explicit NotificationArea(QObject *parent);
    friend void notificationAreaProbeChanged();
    void update();

    struct X11Tray;
    bool m_dbusHost = false;
    bool m_last = false;
    X11Tray *m_x11 = nullptr;
};

bool notificationAreaAvailable();

// Tests decide the answer instead of the platform; pass an empty function to restore.
using NotificationAreaProbe = std::function<bool()>;
void setNotificationAreaProbe(NotificationAreaProbe probe);
// Tests: the probe's answer may have changed; the watcher reports it as the platform would.
void notificationAreaProbeChanged();
