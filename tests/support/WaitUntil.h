#pragma once
#include <functional>

// Turns the event loop until condition() holds, at most timeoutMs; returns whether it
// held. The loop keeps running meanwhile, so timers fire and a child's output is read.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs);
