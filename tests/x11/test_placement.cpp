// Every window on the screen: at display scales 1 to 2 on a small and a common screen,
// each window that opens at a designed place lies wholly inside the area the window
// manager leaves for windows (the screen without the panel), and keeps its designed
// place wherever it fits there.
#include "support/ProgramRun.h"
#include "XSession.h"

#include <QRect>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <cmath>
#include <ostream>

namespace {

struct Display {
    const char *name;
    QSize screen;
    const char *scale; // QT_SCALE_FACTOR
    friend void PrintTo(const Display &d, std::ostream *os) { *os << d.name; }
};

struct Opened {
    const char *what;
    QString id;
    QPoint designed; // in the program's own pixels
};

class WindowsOnScreen : public ::testing::TestWithParam<Display> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(quorvel.isValid());
        ASSERT_TRUE(insideUserNamespace()) << "run through tests/support/sandbox.sh";
        for (const char *tool : {"xdotool", "openbox", "trayer", "xprop", "xwininfo"}) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                << tool << " is missing (tools/deps.sh --test installs it)";
        }
        x.setScreenSize(GetParam().screen);
        QString why;
        if (!x.start(&why))
            GTEST_SKIP() << "No X server, so nothing can be shown: " << why.toStdString();
        ASSERT_TRUE(x.startWindowManager(&why)) << why.toStdString();
        // The panel takes the top of the screen: the area left for windows is smaller.
        ASSERT_TRUE(x.startPanel(&why, true)) << why.toStdString();
        quorvel.extraEnvironment = x.programEnvironment();
        quorvel.extraEnvironment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(GetParam().scale));
    }

    // Waits until the window manager has framed the window; its frame.
    QRect frameOf(const QString &window)
    {
        QRect frame;
        waitUntil(
            [&] {
                frame = x.frameGeometry(window);
                return frame.isValid() && frame.width() > 1;
            },
            XSession::kWaitMs);
        return frame;
    }

    // The frame inside the area, and at the designed place where it fits there.
    void check(const Opened &o, const QRect &area)
    {
        SCOPED_TRACE(o.what);
        ASSERT_FALSE(o.id.isEmpty()) << o.what << " did not open";
        const QRect frame = frameOf(o.id);
        ASSERT_TRUE(frame.isValid());
        // The window may still be on its way from a first guess to its place.
        QRect settled = frame;
        waitUntil(
            [&] {
                settled = x.frameGeometry(o.id);
                return area.contains(settled);
            },
            10000);
        EXPECT_TRUE(area.contains(settled)) << "frame " << settled.x() << "," << settled.y() << " "
                                            << settled.width() << "x" << settled.height() << " outside the area "
                                            << area.x() << "," << area.y() << " " << area.width() << "x"
                                            << area.height();
        const double scale = QByteArray(GetParam().scale).toDouble();
        const QPoint designed(int(std::lround(o.designed.x() * scale)), int(std::lround(o.designed.y() * scale)));
        if (area.contains(QRect(designed, settled.size()))) {
            EXPECT_LE(std::abs(settled.x() - designed.x()), 2) << "moved although it fits";
            EXPECT_LE(std::abs(settled.y() - designed.y()), 2) << "moved although it fits";
        }
    }

    XSession x; // declared first: the program ends before its display
    ProgramRun quorvel;
};

TEST_P(WindowsOnScreen, EveryFrameLiesInsideTheAvailableArea)
{
    quorvel.writeIni("[Einstellungen]\nsn=1\nln=0\n[snlist]\nnr=1\nnr1=127.0.0.1\n[lnlist]\nnr=1\nnr1=PC\n");
    quorvel.start({QStringLiteral("/s")});
    const QString main = x.waitForWindow(QStringLiteral("^Quorvel 2\\.2$"));
    ASSERT_FALSE(main.isEmpty()) << "the main window did not appear";
    QRect area;
    waitUntil(
        [&] {
            area = x.workArea();
            return area.isValid() && area.height() < GetParam().screen.height();
        },
        XSession::kWaitMs);
    ASSERT_TRUE(area.isValid());
    ASSERT_LT(area.height(), GetParam().screen.height()) << "the panel takes no room";
    EXPECT_TRUE(area.contains(frameOf(main))) << "main window";

    const double scale = QByteArray(GetParam().scale).toDouble();
    // The list editor and, from it, the two kinds of entry dialog (tool window and ordinary window).
    ASSERT_TRUE(x.activate(main));
    ASSERT_TRUE(x.key(QStringLiteral("ctrl+l")));
    const QString editor = x.waitForWindow(QStringLiteral("^Listen bearbeiten\\.\\.\\.$"));
    check({"list editor", editor, {278, 302}}, area);
    ASSERT_FALSE(editor.isEmpty());
    ASSERT_TRUE(x.activate(editor));
    ASSERT_TRUE(x.key(QStringLiteral("alt+h")));
    const QString addServer = x.waitForWindow(QStringLiteral("^Eintrag hinzufügen\\.\\.\\.$"));
    check({"add server", addServer, {297, 240}}, area);
    ASSERT_TRUE(x.key(QStringLiteral("alt+a")));
    ASSERT_TRUE(x.waitUntilNoWindow(QStringLiteral("^Eintrag hinzufügen\\.\\.\\.$")));
    ASSERT_TRUE(x.activate(editor));
    // The focus in the right half (a click on its list): Alt+H adds a network PC.
    ASSERT_TRUE(x.click(editor, int(std::lround((392 + 20) * scale)), int(std::lround((24 + 9) * scale))));
    ASSERT_TRUE(x.key(QStringLiteral("alt+h")));
    const QString addComputer = x.waitForWindow(QStringLiteral("^Eintrag hinzufügen\\.\\.\\.$"));
    check({"add network PC", addComputer, {299, 243}}, area);
    ASSERT_TRUE(x.key(QStringLiteral("alt+a")));
    ASSERT_TRUE(x.waitUntilNoWindow(QStringLiteral("^Eintrag hinzufügen\\.\\.\\.$")));
    ASSERT_TRUE(x.activate(editor));
    ASSERT_TRUE(x.key(QStringLiteral("alt+o")));
    ASSERT_TRUE(x.waitUntilNoWindow(QStringLiteral("^Listen bearbeiten\\.\\.\\.$")));

    ASSERT_TRUE(x.activate(main));
    ASSERT_TRUE(x.key(QStringLiteral("ctrl+e")));
    const QString settings = x.waitForWindow(QStringLiteral("^Einstellungen$"));
    check({"settings", settings, {309, 247}}, area);
    ASSERT_TRUE(x.activate(settings));
    ASSERT_TRUE(x.key(QStringLiteral("Return")));
    ASSERT_TRUE(x.waitUntilNoWindow(QStringLiteral("^Einstellungen$")));

    // A click on the logo opens "Über".
    ASSERT_TRUE(x.activate(main));
    const int menuBar = x.windowSize(main).height() - int(std::lround(97 * scale));
    ASSERT_TRUE(x.click(main, int(std::lround(23 * scale)), menuBar + int(std::lround(73 * scale))));
    const QString about = x.waitForWindow(QStringLiteral("^Über$"));
    check({"About", about, {673, 353}}, area);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, WindowsOnScreen,
    ::testing::Values(Display{"s1280x800_scale1", {1280, 800}, "1"}, Display{"s1280x800_scale1_5", {1280, 800}, "1.5"},
                      Display{"s1280x800_scale2", {1280, 800}, "2"}, Display{"s1920x1080_scale1", {1920, 1080}, "1"},
                      Display{"s1920x1080_scale1_5", {1920, 1080}, "1.5"},
                      Display{"s1920x1080_scale2", {1920, 1080}, "2"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
