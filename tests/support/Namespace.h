#pragma once
#include <QString>

// True inside a user namespace, where the kernel refuses to set the clock. In the
// initial namespace root could really set it; the sandbox maps a single id.
bool insideUserNamespace();

// Runs `date -s` with the current time, but only inside a user namespace: true when
// the kernel refuses it ("Operation not permitted"), as it must wherever a test may
// start something that sets the clock. detail receives what date said.
bool dateCannotSetTheClock(QString *detail = nullptr);

// Moves the calling thread, and every process it starts afterwards, into a new
// network namespace where loopback is still down, as before a network comes up.
// Only inside the sandbox's user namespace; false (errno set) when refused.
bool enterNetworkWithoutLoopback();
