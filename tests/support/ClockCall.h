#pragma once
// Requests to set the clock as clock_recorder.c wrote them down, one line each.
#include <QString>
#include <vector>

struct ClockCall {
    long long clock = -1;
    long long seconds = 0;
    long long nanoseconds = 0;
    long long unixMs() const { return seconds * 1000 + nanoseconds / 1000000; }
};

// The calls recorded in path; none when the file does not exist.
std::vector<ClockCall> readClockCalls(const QString &path);
