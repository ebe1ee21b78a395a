/*
 * Runs one sway session per test and gives the tests ways to look at its windows and act on them.
 * SetUp() brings sway up first and then hands its environment and bus to the program, which each
 * test starts itself. Focus and stacking are polled from sway, since they change some time after a
 * command or a key. startKeyboard() and watchWindowEvents() leave a helper process running, so
 * they have to succeed before keys are typed or events are read.
 */
#include "SwayFixture.h"
#include "support/WaitUntil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <algorithm>
#include <iostream>

namespace {
// watchWindowEvents() has swaymsg write this log and windowEvents() parses it, so both must use
// the same name.
const QString kWindowEvents = QStringLiteral("window-events.log");
} // namespace

void SwayFixture::SetUp()
{
    ASSERT_TRUE(quorvel.isValid());
    QString why;
    if (!sway.start(&why)) {
        // Without sway the test is skipped, unless mustNotSkip() turns that into a failure. Both
        // macros return from SetUp(), so a derived SetUp() must check for them before it goes on.
        if (mustNotSkip())
            FAIL() << why.toStdString();
        GTEST_SKIP() << "no sway here: " << why.toStdString();
    }
    quorvel.extraEnvironment = sway.programEnvironment();
    quorvel.sessionBusAddress = sway.sessionBusAddress();
}

void SwayFixture::TearDown()
{
    // A skipped test has no failure either, so it prints nothing.
    if (!HasFailure())
        return;
    std::cerr << "windows on sway:\n";
    for (const SwayWindow &w : sway.swayWindows())
        std::cerr << "  " << w.title.toStdString() << (w.focused ? "  (focused)" : "")
                  << (w.floating ? "  (floating " + std::to_string(w.stacking) + ")" : std::string()) << '\n';
    std::cerr << "program's standard error:\n" << quorvel.standardError().right(3000).toStdString() << '\n';
}

std::optional<SwayWindow> SwayFixture::window(const QString &title) const
{
    for (const SwayWindow &w : sway.swayWindows()) {
        if (w.title == title)
            return w;
    }
    return std::nullopt;
}

bool SwayFixture::focusComesTo(const QString &title) const
{
    return waitUntil(
        [&] {
            // Asked anew at each poll; no focused window at all just means waiting on.
            const std::optional<SwayWindow> focused = sway.focusedSwayWindow();
            return focused && focused->title == title;
        },
        DisplaySession::kWaitMs);
}

QString SwayFixture::focusedTitle() const
{
    const std::optional<SwayWindow> focused = sway.focusedSwayWindow();
    return focused ? focused->title : QStringLiteral("(none)");
}

QStringList SwayFixture::floatingStack() const
{
    std::vector<SwayWindow> floating;
    for (const SwayWindow &w : sway.swayWindows()) {
        if (w.floating)
            floating.push_back(w);
    }
    // Ascending, so the topmost window comes last: stacking values 2, 0, 1 come out as 0, 1, 2.
    std::sort(floating.begin(), floating.end(), [](const SwayWindow &a, const SwayWindow &b) { return a.stacking < b.stacking; });
    QStringList titles;
    for (const SwayWindow &w : floating)
        titles << w.title;
    return titles;
}

bool SwayFixture::startKeyboard(QString *why)
{
    if (QStandardPaths::findExecutable(QStringLiteral("wtype")).isEmpty()) {
        *why = QStringLiteral("wtype is not installed (tools/deps.sh --test installs it)");
        return false;
    }
    // A wtype that types nothing and then waits, longer than any test runs; it ends with
    // the session.
    QProcess *keyboard = sway.spawn(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("1000000"), QString()},
                                    QStringLiteral("keyboard.log"));
    // Sway's seat has the keyboard once its capabilities say so (bit 2 of wl_seat's).
    const bool ready = waitUntil(
        [&] {
            // Ends the wait early when wtype has exited. True does not mean success here, which is
            // why the state is checked again below.
            if (keyboard->state() == QProcess::NotRunning)
                return true;
            const QJsonArray seats = sway.swayQuery(QStringLiteral("get_seats")).array();
            // A seat with pointer and keyboard reports 3, and 3 & 2 is 2; with a pointer alone, 1
            // & 2 is 0 and the wait goes on.
            return !seats.isEmpty() && (seats.first().toObject().value(QStringLiteral("capabilities")).toInt() & 2);
        },
        DisplaySession::kWaitMs);
    if (!ready || keyboard->state() == QProcess::NotRunning) {
        *why = QStringLiteral("no keyboard on sway's seat: ") + sway.logTail(QStringLiteral("keyboard.log"));
        return false;
    }
    return true;
}

bool SwayFixture::type(const QStringList &wtypeArguments, QString *why)
{
    // Starts as a failure, so a run that sets no status is not taken for success.
    int status = -1;
    sway.run(QStringLiteral("wtype"), wtypeArguments, &status);
    if (status != 0)
        *why = QStringLiteral("wtype %1 failed").arg(wtypeArguments.join(QLatin1Char(' ')));
    return status == 0;
}

bool SwayFixture::click(QPoint at, QString *why)
{
    // The cursor must be in place before the press, and && stops at the first command that fails.
    return sway.swayCommand(QStringLiteral("seat seat0 cursor set %1 %2").arg(at.x()).arg(at.y()), why)
           && sway.swayCommand(QStringLiteral("seat seat0 cursor press button1"), why)
           && sway.swayCommand(QStringLiteral("seat seat0 cursor release button1"), why);
}

bool SwayFixture::watchWindowEvents(QString *why)
{
    // Sway answers a subscription to its ticks with one at once: from then on the
    // window events come too.
    QProcess *watch = sway.spawn(QStringLiteral("swaymsg"),
                                 {QStringLiteral("-s"), sway.swaySocket(), QStringLiteral("-r"), QStringLiteral("-m"),
                                  QStringLiteral("-t"), QStringLiteral("subscribe"), QStringLiteral("[\"window\", \"tick\"]")},
                                 kWindowEvents);
    const bool subscribed = waitUntil(
        [&] { return watch->state() == QProcess::NotRunning || sway.log(kWindowEvents).contains("\"first\""); },
        DisplaySession::kWaitMs);
    if (!subscribed || watch->state() == QProcess::NotRunning) {
        *why = QStringLiteral("no window events from sway: ") + sway.logTail(kWindowEvents);
        return false;
    }
    return true;
}

std::vector<SwayFixture::WindowEvent> SwayFixture::windowEvents() const
{
    std::vector<WindowEvent> events;
    // One event a line; the last one may not be complete yet.
    for (const QByteArray &line : sway.log(kWindowEvents).split('\n')) {
        // A half-written or empty line parses to an empty object and is dropped below, as are
        // ticks, which have no container. The whole log is parsed at each call, so a line cut
        // short now is found complete later, and a count taken earlier still marks where newer
        // events begin.
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (!event.contains(QStringLiteral("container")))
            continue;
        const QJsonObject container = event.value(QStringLiteral("container")).toObject();
        events.push_back({event.value(QStringLiteral("change")).toString(),
                          container.value(QStringLiteral("id")).toInteger(),
                          container.value(QStringLiteral("name")).toString()});
    }
    return events;
}
