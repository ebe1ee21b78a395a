#pragma once
#include <QStringList>

// "/a" (unattended update) and "/s" (no splash fade) count only as the whole
// first or second argument, compared exactly.
struct Switches {
    bool unattended = false; // "/a"
    bool noSplash = false;   // "/s"
    // "--version" or "--help" as the first argument: print and end, no display needed.
    bool version = false;
    bool help = false;
};

// arguments: the command-line arguments without the program name.
Switches parseSwitches(const QStringList &arguments);

// The texts of --version and --help.
QString versionText();
QString helpText();

// The switches of this run, set once by main().
Switches &appSwitches();
