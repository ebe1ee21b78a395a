#pragma once
// What a failed NTS update tells the user, naming the server as the entry was written.
#include "sntp/NtsClient.h"

#include <QString>

QString ntsFailureMessage(const NtsOutcome &outcome, const QString &server, const QString &kePort);
