/*
 * Runs a watcher script as a child process and speaks over its own bus connection to the items
 * registered there. The script reports in lines on its standard output: "ready", "host" and "item
 * NAME". read() gathers them in m_output, and questions about the host and the items search that
 * text afresh. lastItem() picks the bus name that the liveness, title and click calls go to.
 * start() clears the text of an earlier run, while stop() leaves what was gathered.
 */
#include "support/StandInWatcher.h"
#include "support/WaitUntil.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <atomic>
#include <map>

namespace {
constexpr int kWaitMs = 30000;

QString connectionName()
{
    // Qt keeps connections by name and hands back the existing one for a name in use, so each
    // watcher needs a new number.
    static std::atomic<int> count{0};
    return QStringLiteral("stand-in-watcher-%1").arg(++count);
}

// A menu layout (ia{sv}av): the entry's id, its properties, its children.
void collect(const QDBusArgument &entry, std::map<QString, int> &ids)
{
    int id = 0;
    QVariantMap properties;
    entry.beginStructure();
    entry >> id >> properties;
    // Underscores mark access keys in menu labels: "_Quit" is stored as "Quit". Entries without a
    // label are passed over, and of two equal labels the one read later wins.
    if (const QString label = properties.value(QStringLiteral("label")).toString(); !label.isEmpty())
        ids[QString(label).remove(QLatin1Char('_'))] = id;
    entry.beginArray();
    while (!entry.atEnd()) {
        QDBusVariant child;
        entry >> child;
        // Each child arrives as a variant holding a structure of the same shape, so one call goes
        // down one menu level.
        collect(child.variant().value<QDBusArgument>(), ids);
    }
    entry.endArray();
    entry.endStructure();
}
} // namespace

// m_bus is built from m_connectionName, which therefore has to stay declared before it in the
// class.
StandInWatcher::StandInWatcher(const QString &busAddress)
    : m_address(busAddress), m_connectionName(connectionName()),
      m_bus(QDBusConnection::connectToBus(busAddress, m_connectionName))
{
}

StandInWatcher::~StandInWatcher()
{
    stop();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool StandInWatcher::start(QString *why, double hostAfterS)
{
    // An old "ready" left here would end the wait below before the new script is up.
    m_output.clear();
    m_watcher = std::make_unique<QProcess>();
    m_watcher->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The script names the system's own Python, which has the D-Bus module.
    m_watcher->start(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/support/status-notifier-watcher.py"),
                     {m_address, QStringLiteral("--host-after"), QString::number(hostAfterS)});
    // The wait also ends when the script dies, so a failed start is noticed without using up the
    // 30 s; running() then tells the two outcomes apart.
    const bool ready = waitUntil([&] { return read().contains("ready\n") || !running(); }, kWaitMs);
    if (!ready || !running()) {
        *why = QStringLiteral("the watcher did not start: ") + QString::fromLocal8Bit(m_output);
        return false;
    }
    return true;
}

void StandInWatcher::registerHost()
{
    if (m_watcher)
        m_watcher->write("host\n");
}

bool StandInWatcher::hostRegistered() { return read().contains("host\n"); }

void StandInWatcher::stop()
{
    if (!m_watcher)
        return;
    // The wait after the kill reaps the child. Output that no read() has fetched by then goes with
    // the process object.
    m_watcher->kill();
    m_watcher->waitForFinished(5000);
    m_watcher.reset();
}

bool StandInWatcher::running() const { return m_watcher && m_watcher->state() != QProcess::NotRunning; }

const QByteArray &StandInWatcher::read()
{
    if (m_watcher)
        m_output += m_watcher->readAllStandardOutput();
    return m_output;
}

QStringList StandInWatcher::registrations()
{
    QStringList items;
    for (const QByteArray &line : read().split('\n')) {
        if (line.startsWith("item "))
            items << QString::fromLatin1(line.mid(5));
    }
    return items;
}

QString StandInWatcher::lastItem()
{
    const QStringList items = registrations();
    return items.isEmpty() ? QString() : items.last();
}

bool StandInWatcher::itemLive()
{
    const QString item = lastItem();
    // With no item yet, the bus is not asked about an empty name.
    return !item.isEmpty() && m_bus.interface()->isServiceRegistered(item).value();
}

QString StandInWatcher::itemTitle()
{
    QDBusMessage get = QDBusMessage::createMethodCall(lastItem(), QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Title");
    // An error becomes part of the returned text, so a failed comparison in a test shows its
    // reason.
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, kWaitMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QStringLiteral("(no answer: %1)").arg(reply.errorMessage());
    return reply.arguments().first().value<QDBusVariant>().variant().toString();
}

bool StandInWatcher::click(const QString &label, QString *why)
{
    // Taken once, so that all three calls go to the same item.
    const QString item = lastItem();
    const QDBusMessage menu = m_bus.call(
        QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"))
        << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu"));
    if (menu.type() != QDBusMessage::ReplyMessage) {
        *why = QStringLiteral("the icon names no menu: ") + menu.errorMessage();
        return false;
    }
    const QString path = menu.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
    // Parent 0 is the menu's root, depth -1 asks for all levels, and the empty list asks for all
    // properties. The reply holds a revision first and the layout second, hence index 1 below.
    const QDBusMessage layout = m_bus.call(
        QDBusMessage::createMethodCall(item, path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"))
        << 0 << -1 << QStringList());
    if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2) {
        *why = QStringLiteral("the menu gave no layout: ") + layout.errorMessage();
        return false;
    }
    std::map<QString, int> ids;
    collect(layout.arguments().at(1).value<QDBusArgument>(), ids);
    if (!ids.count(label)) {
        *why = QStringLiteral("the menu has no entry ") + label;
        return false;
    }
    // The D-Bus signature follows the C++ types: the data must be wrapped in a variant and the
    // timestamp must be unsigned, hence 0u.
    const QDBusMessage clicked = m_bus.call(
        QDBusMessage::createMethodCall(item, path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"))
        << ids.at(label) << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u);
    if (clicked.type() != QDBusMessage::ReplyMessage) {
        *why = QStringLiteral("the click was refused: ") + clicked.errorMessage();
        return false;
    }
    return true;
}
