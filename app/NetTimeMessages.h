#pragma once
// What the user is told when a network PC's time could not be read.
#include "platform/NetTime.h"

#include <QString>

// The message for a failed read of computer name's time ("\r" starts a new line).
QString computerTimeMessage(const ComputerTime &time, const QString &name);
