#include "app/AppFont.h"
#include "app/AppIcon.h"
#include "app/CommandLine.h"
#include "app/Forms.h"
#include "app/Unattended.h"
#include "app/Unit1.h"
#include "app/units.h"
#include "platform/GermanQt.h"
#include "platform/Message.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QByteArrayList>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>

namespace {
// A write to a connection the peer has closed then fails with EPIPE instead of ending
// the program. A handler that does nothing rather than SIG_IGN: an ignored signal
// stays ignored across exec, and the programs started from here (net, the browser)
// should get the default.
void ignoreBrokenPipes()
{
    struct sigaction action {};
    action.sa_handler = [](int) {};
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

// Qt's remarks would only bury our own lines on standard error.
void quietQtMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// What Qt says while it tries the displays; shown only when one of them opened.
QStringList g_startRemarks;
void collectQtMessages(QtMsgType, const QMessageLogContext &, const QString &message) { g_startRemarks << message; }

bool displayNamed()
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    return false;
}

QString namedDisplays()
{
    QStringList named;
    for (const char *name : {"WAYLAND_DISPLAY", "DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            named << QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name);
    }
    return named.join(QStringLiteral(", "));
}

// The platforms Qt itself would try for this session (Wayland first where the session
// is one), then "minimal": a display that cannot be opened (gone after log-out, a stale
// DISPLAY under sudo or ssh) makes Qt fall back to it instead of aborting.
QByteArray platformsWithFallback()
{
    QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (chosen.isEmpty()) {
        QByteArrayList order;
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
            order << "wayland";
        order << "xcb";
        chosen = order.join(';');
    }
    return chosen + ";minimal";
}

int headless(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvel"));
    return runUnattendedHeadless();
}

int noDisplay(const QString &why)
{
    const QByteArray line = (QStringLiteral("quorvel: ") + why + QStringLiteral("; ohne Anzeige läuft nur \"quorvel /a\".\n"))
                                .toLocal8Bit();
    std::fputs(line.constData(), stderr);
    return 1;
}
} // namespace

int main(int argc, char **argv)
{
    ignoreBrokenPipes();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const Switches switches = parseSwitches(arguments);
    if (switches.version || switches.help) {
        const QByteArray text = (switches.version ? versionText() : helpText()).toLocal8Bit();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    if (!displayNamed()) {
        if (!switches.unattended)
            return noDisplay(QStringLiteral("Keine grafische Anzeige gefunden (DISPLAY und WAYLAND_DISPLAY sind leer)"));
        // Unattended without a display (cron, a systemd timer): nothing to show, no widgets needed.
        qInstallMessageHandler(quietQtMessages);
        return headless(argc, argv);
    }

    const bool platformWasSet = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    const QByteArray platformSetting = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platformsWithFallback());
    qInstallMessageHandler(collectQtMessages);
    QApplication app(argc, argv);
    qInstallMessageHandler(nullptr);
    // Programs started from here get the user's own setting back.
    if (platformWasSet)
        qputenv("QT_QPA_PLATFORM", platformSetting);
    else
        qunsetenv("QT_QPA_PLATFORM");

    if (QGuiApplication::platformName() == QLatin1String("minimal")) {
        // No display could be opened: nobody could see a window or click a dialog.
        if (!switches.unattended)
            return noDisplay(QStringLiteral("Die grafische Anzeige kann nicht geöffnet werden (%1)").arg(namedDisplays()));
        qInstallMessageHandler(quietQtMessages);
        return runUnattendedHeadless();
    }
    for (const QString &remark : std::as_const(g_startRemarks))
        std::fprintf(stderr, "%s\n", remark.toLocal8Bit().constData());
    g_startRemarks.clear();

    // The name people read: the tray item's title in the panel, the class of the windows.
    QApplication::setApplicationName(QStringLiteral("Quorvel"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    // Docks and task bars match the windows to the launcher by this name (Wayland app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quorvel.Quorvel"));
    QApplication::setWindowIcon(applicationIcon());
    QApplication::setFont(dialogFont());
    loadGermanQtTexts();
    // Hidden windows and the tray icon keep the program alive; only the main window ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    appSwitches() = switches;

    // A second normal start brings the running Quorvel forward instead; "/a" always runs.
    SingleInstance instance;
    if (!switches.unattended && instance.handOver())
        return 0;

    createForms();
    QObject::connect(&instance, &SingleInstance::activationRequested, start, &Tstart::showOnRequest);
    QObject::connect(Form1, &TForm1::programEnds, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    int status = app.exec();
    if (switches.unattended)
        status = Form1->lastUpdateDone() ? 0 : 1;
    destroyForms();
    return status;
}
