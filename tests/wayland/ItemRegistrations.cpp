/*
 * Watches a session bus through a dbus-monitor child process and counts the tray item
 * registrations it prints. The child's whole output is kept as text, and each counting query first
 * calls read(), which adds what has come since and recounts everything from the start. read() cuts
 * the text into messages and take() applies them in order to the set of registered connections and
 * the counters. start() has to succeed before the counts mean anything.
 */
#include "ItemRegistrations.h"
#include "support/WaitUntil.h"

#include <QRegularExpression>
#include <algorithm>

namespace {
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
}

ItemRegistrations::~ItemRegistrations()
{
    // The child does not end by itself, so it is killed and then waited for, before the QProcess
    // member is destroyed.
    if (m_monitor.state() != QProcess::NotRunning) {
        m_monitor.kill();
        m_monitor.waitForFinished(5000);
    }
}

bool ItemRegistrations::start(QString *why)
{
    // Error output joins the same text, so a failed start can give the monitor's own words in
    // *why.
    m_monitor.setProcessChannelMode(QProcess::MergedChannels);
    m_monitor.start(QStringLiteral("dbus-monitor"),
                    {QStringLiteral("--address"), m_address,
                     QStringLiteral("type='method_call',interface='org.kde.StatusNotifierWatcher',"
                                    "member='RegisterStatusNotifierItem'"),
                     QStringLiteral("type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'")});
    // It prints the loss of its own name once it has become a monitor.
    const bool up = waitUntil(
        [&] {
            // A child that has ended also stops the wait, rather than using up the 30 seconds; the
            // state is therefore checked again below.
            read();
            return m_text.contains(QLatin1String("member=NameLost")) || m_monitor.state() == QProcess::NotRunning;
        },
        30000);
    if (!up || m_monitor.state() == QProcess::NotRunning) {
        *why = QStringLiteral("dbus-monitor did not start: ") + m_text;
        return false;
    }
    return true;
}

void ItemRegistrations::read()
{
    // Takes in what the pipe holds without blocking, and needs no running event loop.
    m_monitor.waitForReadyRead(0);
    m_text += QString::fromUtf8(m_monitor.readAllStandardOutput());
    // All over again from the first message: a message is its head line and its
    // arguments, one a line, indented; one whose arguments have not all come yet counts
    // at the next reading.
    m_owner.clear();
    m_items.clear();
    m_registrations = m_most = m_repeated = m_owners = 0;
    // Only string arguments are collected; indented lines of other types are skipped.
    static const QRegularExpression text(QStringLiteral("^\\s+string \"(.*)\"$"));
    QString head;
    QStringList strings;
    for (const QString &line : m_text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char(' '))) {
            if (const QRegularExpressionMatch m = text.match(line); m.hasMatch())
                strings << m.captured(1);
            continue;
        }
        // A message is complete only when the next unindented line comes. The empty piece after a
        // final newline is such a line too.
        if (!head.isEmpty())
            take(head, strings);
        head = line;
        strings.clear();
    }
    if (!head.isEmpty())
        take(head, strings);
}

// Items are told apart by the sending connection, not by the name they pass. If two connections
// register, the watcher's name passes to a new owner and both register again, that makes four
// registrations, at most two at once and none repeated.
void ItemRegistrations::take(const QString &head, const QStringList &strings)
{
    if (head.contains(QLatin1String("member=RegisterStatusNotifierItem"))) {
        static const QRegularExpression sender(QStringLiteral("sender=(\\S+)"));
        const QString from = sender.match(head).captured(1);
        ++m_registrations;
        if (m_items.contains(from))
            ++m_repeated;
        m_items.insert(from);
        m_most = std::max(m_most, int(m_items.size()));
    } else if (head.contains(QLatin1String("member=NameOwnerChanged")) && strings.size() == 3) {
        if (strings[0] == kWatcher) {
            m_owner = strings[2];
            m_items.clear();
            if (!m_owner.isEmpty())
                ++m_owners;
        } else if (strings[2].isEmpty()) {
            m_items.remove(strings[0]);
        }
    }
}

int ItemRegistrations::registrations()
{
    read();
    return m_registrations;
}

int ItemRegistrations::registeredNow()
{
    read();
    return int(m_items.size());
}

int ItemRegistrations::mostAtOnce()
{
    read();
    return m_most;
}

int ItemRegistrations::repeated()
{
    read();
    return m_repeated;
}

int ItemRegistrations::watcherOwners()
{
    read();
    return m_owners;
}
