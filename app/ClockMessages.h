#pragma once
// What the user is told when the clock was not set.
#include "platform/Clock.h"

#include <QString>

// The message for a clock that was not set ("\r" starts a new line).
QString clockFailureMessage(const ClockOutcome &outcome);
