#pragma once
// What a running program is doing, read from /proc: how often it wakes up and how much
// CPU it takes.
#include <QtGlobal>

// How often the program's threads have gone to sleep so far: each wake-up ends in one.
// Being preempted while awake (nonvoluntary switches) depends on the machine's load,
// not on the program, and is not counted; a thread that never sleeps shows in cpuTicks.
long long wakeUps(qint64 pid);
// The CPU time of the whole program so far, user and system, in clock ticks.
long long cpuTicks(qint64 pid);
// Waits until a whole second passes without the program waking up: what it started has
// run its course (the replies it waited for came, the calls it answers were made). False
// when it kept waking up for timeoutMs.
bool waitUntilSettled(qint64 pid, int timeoutMs);
