#pragma once
// Every registration of a StatusNotifierItem on a session bus, as the bus routes it
// (dbus-monitor): which connection registered with which owner of the watcher's name,
// and when such a connection left. From these: how many items were registered with one
// watcher at once, at most, and whether a connection registered twice with one.
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>

class ItemRegistrations {
public:
    explicit ItemRegistrations(const QString &busAddress) : m_address(busAddress) {}
    ~ItemRegistrations();

    // True once the monitor sees the bus.
    bool start(QString *why);

    // Registrations so far, with any owner of the watcher's name.
    int registrations();
    // Items registered now with the watcher's owner now.
    int registeredNow();
    // The most items that were registered with one owner of the name at one moment.
    int mostAtOnce();
    // Registrations of a connection with an owner it was registered with already.
    int repeated();
    // Owners the watcher's name has had.
    int watcherOwners();
    QString log() const { return m_text; }

private:
    void read();
    void take(const QString &head, const QStringList &strings);

    QString m_address;
    QProcess m_monitor;
    QString m_text;
    QString m_owner;
    QSet<QString> m_items; // connections registered with m_owner
    int m_registrations = 0;
    int m_most = 0;
    int m_repeated = 0;
    int m_owners = 0;
};
