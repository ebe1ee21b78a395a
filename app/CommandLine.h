#pragma once
#include <QStringList>

// "/a" (unattended update) and "/s" (no splash fade) count only as the whole
// first or second argument, compared exactly.
struct Switches {
    bool unattended = false; // "/a"
    bool noSplash = false;   // "/s"
};

// arguments: the command-line arguments without the program name.
Switches parseSwitches(const QStringList &arguments);

// The switches of this run, set once by main().
Switches &appSwitches();
