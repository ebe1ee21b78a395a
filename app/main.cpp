#include "app/AppIcon.h"
#include "app/CommandLine.h"
#include "app/AppFont.h"
#include "app/Forms.h"
#include "app/Unit1.h"
#include "platform/Message.h"

#include <QApplication>
#include <QFont>
#include <cstdio>

namespace {
void quietQtMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

bool hasDisplay()
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    return false;
}
} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const Switches switches = parseSwitches(arguments);
    if (switches.version || switches.help) {
        const QByteArray text = (switches.version ? versionText() : helpText()).toLocal8Bit();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    if (!hasDisplay()) {
        if (!switches.unattended) {
            std::fprintf(stderr, "quorvel: Keine grafische Anzeige gefunden (DISPLAY und WAYLAND_DISPLAY sind "
                                 "leer); ohne Anzeige läuft nur \"quorvel /a\".\n");
            return 1;
        }
        // Unattended without a display (cron, a systemd timer): nobody could click a dialog.
        // The minimal platform draws nothing and loads no fonts, which halves the start-up work.
        qputenv("QT_QPA_PLATFORM", "minimal");
        setMessagesToStderr(true);
        // Our own messages go to standard error; Qt's remarks about the missing
        // display would only bury them.
        qInstallMessageHandler(quietQtMessages);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvel"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    // Docks and task bars match the windows to the launcher by this name (Wayland app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quorvel.Quorvel"));
    QApplication::setWindowIcon(applicationIcon());
    QApplication::setFont(dialogFont());
    // Hidden windows and the tray icon keep the program alive; only the main window ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    appSwitches() = switches;

    createForms();
    QObject::connect(Form1, &TForm1::programEnds, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    int status = app.exec();
    if (switches.unattended)
        status = Form1->lastUpdateDone() ? 0 : 1;
    destroyForms();
    return status;
}
