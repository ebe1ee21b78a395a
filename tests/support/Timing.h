#pragma once
// Durations a test measures, on the steady clock: no change of the wall clock moves it.
#include <chrono>

// Milliseconds since start.
inline long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}
