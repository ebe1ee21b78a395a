#pragma once
// How one run of the built program ended.
#include <QString>
#include <string>

struct RunResult {
    bool endedByItself = false; // false: killed after the time-out
    int exitCode = -1;
    QString standardError;
    QString standardOutput;
    long long startedUnixMs = 0; // wall clock just before the start
    long long endedUnixMs = 0;   // and just after the end

    // The run as a failed check shows it: the exit status, a kill, standard error.
    std::string describe() const;
};
