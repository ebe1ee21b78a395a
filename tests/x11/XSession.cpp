/*
 * Drives and inspects the windows of an X session by running xdotool, xprop and xwininfo and
 * parsing what they print. Windows are named by the decimal id text that xdotool prints: a search
 * yields it, and the other methods take it. The waiting methods repeat their queries until the
 * condition holds or time runs out. The plain input methods report only that the tool exited with
 * 0, so wait for the effect separately.
 */
#include "XSession.h"
#include "support/WaitUntil.h"

// The pattern is a regular expression, so a title's special characters need escaping. No match
// gives an empty list.
QStringList XSession::visibleWindows(const QString &titlePattern) const
{
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList XSession::visibleWindowsOfClass(const QString &classPattern) const
{
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"), classPattern})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString XSession::windowName(const QString &window) const
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window}).trimmed();
}

// Returns the first match of the search that ended the wait, or an empty string on timeout.
QString XSession::waitForWindow(const QString &titlePattern, int timeoutMs) const
{
    QString found;
    waitUntil(
        [&] {
            const QStringList windows = visibleWindows(titlePattern);
            if (!windows.isEmpty())
                found = windows.first();
            return !found.isEmpty();
        },
        timeoutMs);
    return found;
}

bool XSession::waitUntilNoWindow(const QString &titlePattern, int timeoutMs) const
{
    return waitUntil([&] { return visibleWindows(titlePattern).isEmpty(); }, timeoutMs);
}

bool XSession::activate(const QString &window) const
{
    // The window manager may need a moment (and a second request) on a busy machine.
    return waitUntil(
        [&] {
            // Compared as text, so window must be the plain decimal id. Checking first avoids a
            // request for a window that is already active.
            if (run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed() == window)
                return true;
            run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), window});
            return run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed() == window;
        },
        kWaitMs);
}

// Spaces separate key presses: "ctrl+a Delete" sends two, one after the other.
bool XSession::key(const QString &keys) const
{
    int status = -1;
    run(QStringLiteral("xdotool"),
        QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")}
            + keys.split(QLatin1Char(' '), Qt::SkipEmptyParts),
        &status);
    return status == 0;
}

bool XSession::type(const QString &text) const
{
    int status = -1;
    // The text stays one argument, so its spaces are typed, unlike in key().
    run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("80"), text},
        &status);
    return status == 0;
}

// x and y count from the window's upper-left corner, so the window may be anywhere on the screen.
bool XSession::click(const QString &window, int x, int y, int button) const
{
    int status = -1;
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x), QString::number(y),
         QStringLiteral("click"), QString::number(button)},
        &status);
    return status == 0;
}

// Takes screen coordinates, such as a point within frameGeometry().
bool XSession::clickAt(QPoint at, int button) const
{
    int status = -1;
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
         QString::number(button)},
        &status);
    return status == 0;
}

QString XSession::activeWindow() const
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed();
}

bool XSession::minimize(const QString &window) const
{
    int status = -1;
    run(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), window}, &status);
    return status == 0;
}

QSize XSession::windowSize(const QString &window) const
{
    // Stays invalid (-1 by -1) when the output has neither line.
    QSize size;
    const QString text = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("WIDTH=")))
            size.setWidth(line.mid(6).toInt());
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            size.setHeight(line.mid(7).toInt());
    }
    return size;
}

namespace {
// The numbers after the '=' of an xprop line such as "_NET_WORKAREA(CARDINAL) = 0, 24, 1280, 776".
QList<int> cardinals(const QString &xpropLine)
{
    QList<int> values;
    const qsizetype equals = xpropLine.indexOf(QLatin1Char('='));
    if (equals < 0)
        return values;
    for (const QString &part : xpropLine.mid(equals + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = part.trimmed().toInt(&ok);
        // One part that is no number voids the whole list, so callers see a wrong count rather
        // than shifted values.
        if (!ok)
            return {};
        values << value;
    }
    return values;
}
} // namespace

QRect XSession::clientGeometry(const QString &window) const
{
    // moveLeft and moveTop keep the size, setWidth and setHeight keep the corner, so the lines may
    // come in any order.
    QRect client;
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    for (const QString &line : info.split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char(':'), 1).trimmed();
        if (line.contains(QLatin1String("Absolute upper-left X:")))
            client.moveLeft(value.toInt());
        else if (line.contains(QLatin1String("Absolute upper-left Y:")))
            client.moveTop(value.toInt());
        else if (line.trimmed().startsWith(QLatin1String("Width:")))
            client.setWidth(value.toInt());
        else if (line.trimmed().startsWith(QLatin1String("Height:")))
            client.setHeight(value.toInt());
    }
    // Without a size in the output this becomes the null rectangle that frameGeometry() tests for.
    return client.isEmpty() ? QRect() : client;
}

// Grows the client area by the window manager's borders: extents 1, 1, 24, 1 turn a 300x200 client
// at (101, 124) into a 302x225 frame at (100, 100). The result is null when the extents or the
// client could not be read.
QRect XSession::frameGeometry(const QString &window) const
{
    const QList<int> frame = cardinals(
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")}));
    if (frame.size() != 4)
        return {};
    const QRect client = clientGeometry(window);
    if (client.isNull())
        return {};
    // _NET_FRAME_EXTENTS: left, right, top, bottom.
    return client.adjusted(-frame[0], -frame[2], frame[1], frame[3]);
}

QRect XSession::workArea() const
{
    const QList<int> area =
        cardinals(run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")}));
    // The property holds four numbers for each desktop; the first four, used here, are the first
    // desktop's.
    if (area.size() < 4)
        return {};
    return QRect(area[0], area[1], area[2], area[3]);
}

// Bottom window first, as the window manager lists them. xprop prints hexadecimal ids, turned into
// decimal here to match xdotool's: 0x1400007 becomes "20971527".
QStringList XSession::stackingOrder() const
{
    const QString line = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    QStringList windows;
    const qsizetype hash = line.indexOf(QLatin1Char('#'));
    if (hash < 0)
        return windows;
    for (const QString &id : line.mid(hash + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qulonglong value = id.trimmed().toULongLong(&ok, 16);
        if (ok)
            windows << QString::number(value);
    }
    return windows;
}

// The exit status tells just that the move was asked for, so the position is read back until it
// matches.
bool XSession::move(const QString &window, QPoint to) const
{
    int status = -1;
    run(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), window, QString::number(to.x()), QString::number(to.y())},
        &status);
    // The window manager reads the place by the window's gravity: as the frame's or as the
    // client area's.
    return status == 0
           && waitUntil([&] { return clientGeometry(window).topLeft() == to || frameGeometry(window).topLeft() == to; },
                        kWaitMs);
}
