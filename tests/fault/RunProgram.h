#pragma once
// Runs a program to its end (or kills it after a time-out) and measures it: wall time,
// processor time, peak memory, exit status, standard error.
#include <QByteArray>
#include <QStringList>
#include <map>
#include <string>

struct Measured {
    bool endedByItself = false;
    int exitCode = -1; // -1 when killed
    long long wallMs = 0;
    long long cpuMs = 0; // user and system time of the program and what it waited for
    long peakRssKb = 0;
    QByteArray standardError;
};

// environment: the whole environment of the child (nothing is inherited).
Measured runMeasured(const QStringList &command, const std::map<std::string, std::string> &environment,
                     int timeoutMs);
