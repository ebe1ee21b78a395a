#pragma once
// A StatusNotifierItem watcher as a panel such as waybar runs it, on a session bus of
// the test's (tests/support/status-notifier-watcher.py): it takes the watcher's name,
// registers its host at once, some time later or when asked, and notes every item that
// registers. The test reads the items and drives an item's menu as the panel would.
#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

class StandInWatcher {
public:
    explicit StandInWatcher(const QString &busAddress);
    ~StandInWatcher();
    StandInWatcher(const StandInWatcher &) = delete;
    StandInWatcher &operator=(const StandInWatcher &) = delete;

    // The host registers hostAfterS seconds after the name is taken: 0 at once, a
    // negative number only when registerHost() asks. True once the name is owned.
    bool start(QString *why, double hostAfterS = 0);
    void registerHost();
    bool hostRegistered();
    // The panel ends (SIGKILL), as when it crashes or the user quits it.
    void stop();
    bool running() const;

    // The bus names of the items that registered, in order, repeats included.
    QStringList registrations();
    // The item that registered last; empty before one did.
    QString lastItem();
    // The last item is registered and its bus name still owned.
    bool itemLive();
    // The title the panel shows for the last item, read from the item.
    QString itemTitle();
    // Clicks the entry of the last item's menu with that label, as the panel does; false
    // with the reason when the menu has no such entry or did not answer.
    bool click(const QString &label, QString *why);

private:
    const QByteArray &read();

    QString m_address;
    QString m_connectionName;
    QDBusConnection m_bus;
    std::unique_ptr<QProcess> m_watcher;
    QByteArray m_output;
};
