#pragma once
// The desktop's notification service for a test: the real dunst, unpacked by
// tools/unpack-daemons.sh (never installed: it would become this machine's notification
// service), shown on the test's X display and serving the test's session bus. What it was
// asked to show is read back from it over the bus.
#include <QDBusConnection>
#include <QString>
#include <QTemporaryDir>
#include <vector>

class DisplaySession;
class QProcess;

class NotificationService {
public:
    NotificationService(DisplaySession &display, const QString &busAddress);
    ~NotificationService();
    NotificationService(const NotificationService &) = delete;
    NotificationService &operator=(const NotificationService &) = delete;

    // True once it owns org.freedesktop.Notifications on the bus; false with the reason
    // when dunst is missing or did not come up.
    bool start(QString *why);

    struct Notification {
        QString appName;
        QString summary;
        QString body;
    };
    // Every notification it has taken so far, the first first. Closes those it still
    // shows: it lists only the closed ones.
    std::vector<Notification> received();

private:
    DisplaySession &m_display;
    QString m_address;
    QTemporaryDir m_dir;
    QString m_connectionName;
    QDBusConnection m_bus;
    QProcess *m_dunst = nullptr;
};
