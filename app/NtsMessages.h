#pragma once
// What a failed NTS update tells the user, naming the server as the entry was written.
#include "sntp/QueryOutcome.h"

#include <QString>

QString ntsFailureMessage(const QueryOutcome &outcome, const QString &server, const QString &kePort);
