#include "app/CommandLine.h"

Switches parseSwitches(const QStringList &arguments)
{
    Switches s;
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
