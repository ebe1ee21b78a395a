/*
 * Polls a condition every 10 ms while Qt's events run, testing it even with timeout 0.
 */
#include "support/WaitUntil.h"

#include <QDeadlineTimer>
#include <QTest>

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}
