#pragma once
// What a failed plain SNTP update tells the user, naming the server as the entry was written.
#include "sntp/QueryOutcome.h"

#include <QString>

struct SntpFailureText {
    QString message; // for the window ("\r" starts a new line)
    QString reason;  // in one line, for standard error and notifications; it names the server
};

SntpFailureText sntpFailureText(const QueryOutcome &outcome, const QString &server);
