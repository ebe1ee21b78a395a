#include "app/CommandLine.h"

Switches parseSwitches(const QStringList &arguments)
{
    Switches s;
    if (!arguments.isEmpty()) {
        s.version = arguments[0] == QLatin1String("--version");
        s.help = arguments[0] == QLatin1String("--help");
    }
    for (int i = 0; i < arguments.size() && i < 2; ++i) {
        if (arguments[i] == QLatin1String("/a"))
            s.unattended = true;
        else if (arguments[i] == QLatin1String("/s"))
            s.noSplash = true;
    }
    return s;
}

Switches &appSwitches()
{
    static Switches switches;
    return switches;
}

QString versionText()
{
    return QStringLiteral("quorvel " QUORVEL_VERSION "\n");
}

QString helpText()
{
    return QStringLiteral(
        "Aufruf: quorvel [/a] [/s]\n"
        "Stellt die Uhr nach einem SNTP-/NTP-Server oder einem Netzwerk-PC.\n"
        "\n"
        "  /a         ohne Fenster die Uhr nach der gespeicherten Zeitquelle stellen, dann enden\n"
        "  /s         ohne Startbild\n"
        "  --version  die Version ausgeben\n"
        "  --help     diese Hilfe ausgeben\n"
        "\n"
        "Die Einstellungen stehen in $XDG_CONFIG_HOME/quorvel.ini (sonst ~/.config/quorvel.ini).\n"
        "Mehr dazu: man quorvel\n");
}
