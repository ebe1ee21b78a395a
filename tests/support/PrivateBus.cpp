#include "support/PrivateBus.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <algorithm>

PrivateSessionBus::~PrivateSessionBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(3000);
        }
    }
}

bool PrivateSessionBus::start(Services services)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    m_address = QStringLiteral("unix:path=") + socket;
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    QString config = QStringLiteral("--session");
    if (services == Services::None) {
        const QString empty = m_dir.filePath(QStringLiteral("services"));
        const QString file = m_dir.filePath(QStringLiteral("session.conf"));
        QFile out(file);
        if (!QDir().mkpath(empty) || !out.open(QIODevice::WriteOnly)) {
            m_error = QStringLiteral("cannot write the bus configuration");
            return false;
        }
        out.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n  <type>session</type>\n  <listen>%1</listen>\n"
                                 "  <servicedir>%2</servicedir>\n"
                                 "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n")
                      .arg(m_address, empty)
                      .toUtf8());
        out.close();
        config = QStringLiteral("--config-file=") + file;
    }
    m_daemon.setArguments({config, QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                           QStringLiteral("--print-address"), QStringLiteral("--address=") + m_address});
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    m_daemon.start();
    if (!m_daemon.waitForStarted(5000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return false;
    }
    // dbus-daemon prints its address once it listens there. The socket's file comes
    // earlier, with the bind, and a connection made then is refused.
    const QDeadlineTimer deadline(10000);
    QByteArray said;
    while (!said.startsWith(m_address.toUtf8() + ',') && !said.contains('\n' + m_address.toUtf8() + ',')) {
        if (deadline.hasExpired() || m_daemon.state() == QProcess::NotRunning) {
            m_error = QStringLiteral("dbus-daemon did not listen on ") + socket + QStringLiteral(": ")
                      + QString::fromLocal8Bit(said + m_daemon.readAll());
            return false;
        }
        m_daemon.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        said += m_daemon.readAll();
    }
    return true;
}
