// The program on a bare X display (Xvfb, no window manager, no compositor unless the
// test plays one), with every top-level window mapped or unmapped watched as it happens.
#include "X11Watch.h"
#include "XSession.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>
#include <iostream>

namespace {

constexpr int kAppearMs = 30000;
const QString kMain = QStringLiteral("Quorvel 2.2");
const QString kSplash = QStringLiteral("spl");

class X11Desktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        // The windows' designed places below are on this screen.
        session.setScreenSize(QSize(1024, 768));
        if (!session.start(&why)) {
            if (mustNotSkip())
                FAIL() << why.toStdString();
            GTEST_SKIP() << "no X display here: " << why.toStdString();
        }
        ASSERT_TRUE(watch.connect(session.display(), &why)) << why.toStdString();
        program.extraEnvironment = session.programEnvironment();
    }

    void TearDown() override
    {
        if (HasFailure()) {
            std::cerr << "windows seen:\n";
            for (const WindowEvent &e : watch.events())
                std::cerr << (e.kind == WindowEvent::Mapped ? "  mapped   " : "  unmapped ") << e.title.toStdString() << '\n';
            std::cerr << "program's standard error:\n" << program.standardError().right(3000).toStdString() << '\n';
        }
        program.stop();
    }

    std::optional<WindowEvent> waitForMapped(const QString &title)
    {
        watch.waitFor([&](const std::vector<WindowEvent> &) { return watch.find(WindowEvent::Mapped, title).has_value(); },
                      kAppearMs);
        const std::optional<WindowEvent> mapped = watch.find(WindowEvent::Mapped, title);
        EXPECT_TRUE(mapped.has_value()) << "no window " << title.toStdString();
        return mapped;
    }

    // Whether the splash carried an opacity at any time while it was up.
    bool splashHadOpacity()
    {
        bool seen = false;
        watch.waitFor(
            [&](const std::vector<WindowEvent> &) {
                if (const std::optional<WindowEvent> splash = watch.find(WindowEvent::Mapped, kSplash))
                    seen = seen || splash->hasOpacity || watch.hasOpacity(splash->window);
                return watch.find(WindowEvent::Mapped, kMain).has_value();
            },
            kAppearMs);
        return seen;
    }

    XSession session; // declared first: the program ends before its display
    X11Watch watch;
    ProgramRun program;
};

TEST_F(X11Desktop, WithSTheSplashIsNeverMapped)
{
    program.start({QStringLiteral("/s")});
    // The start shows the main window last, right before it would close the splash: had
    // the splash been mapped, the server reported that before the main window's map.
    ASSERT_TRUE(waitForMapped(kMain));
    for (const WindowEvent &e : watch.events()) {
        // A splash that closes at once may be gone before its title can be read: its
        // designed size tells it too.
        const bool splash = e.title == kSplash || e.createdSize == QSize(224, 100);
        EXPECT_FALSE(e.kind == WindowEvent::Mapped && splash) << "the splash was mapped";
    }
}

TEST_F(X11Desktop, WithoutACompositorTheSplashShowsWithoutOpacity)
{
    program.start({});
    EXPECT_FALSE(splashHadOpacity());
    EXPECT_TRUE(watch.find(WindowEvent::Mapped, kSplash));
    EXPECT_TRUE(watch.find(WindowEvent::Mapped, kMain));
}

TEST_F(X11Desktop, WithACompositorTheSplashFades)
{
    ASSERT_TRUE(watch.actAsCompositor());
    program.start({});
    EXPECT_TRUE(splashHadOpacity());
    EXPECT_TRUE(watch.find(WindowEvent::Mapped, kMain));
}

TEST_F(X11Desktop, UnattendedErrorBoxOpensAfterTheSplashIsGone)
{
    program.writeIni("[snlist]\nnr=1\nnr1=\n");
    program.start({QStringLiteral("/a")});
    ASSERT_TRUE(waitForMapped(QStringLiteral("Fehler")));
    bool splashUp = false;
    for (const WindowEvent &e : watch.events()) {
        if (e.title == kSplash)
            splashUp = e.kind == WindowEvent::Mapped;
        if (e.title == QStringLiteral("Fehler"))
            break;
    }
    EXPECT_TRUE(watch.find(WindowEvent::Mapped, kSplash));
    EXPECT_FALSE(splashUp) << "the error box opened while the splash was up";
}

TEST_F(X11Desktop, ToolWindowsStayAtTheirPlacesAndBelongToTheirOpener)
{
    program.start({QStringLiteral("/s")});
    const std::optional<WindowEvent> main = waitForMapped(kMain);
    ASSERT_TRUE(main);
    // Without a window manager a window takes the focus when clicked.
    session.clickAt(main->geometry.bottomLeft() + QPoint(150, -20));
    session.key(QStringLiteral("ctrl+l"));
    const std::optional<WindowEvent> editor = waitForMapped(QStringLiteral("Listen bearbeiten..."));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->geometry.topLeft(), QPoint(278, 302));
    EXPECT_EQ(editor->transientFor, kMain);
    const QRect editorGeometry = editor->geometry;
    session.clickAt(editorGeometry.topLeft() + QPoint(212, 36));
    const std::optional<WindowEvent> add = waitForMapped(QString::fromUtf8("Eintrag hinzufügen..."));
    ASSERT_TRUE(add);
    EXPECT_EQ(add->geometry.topLeft(), QPoint(297, 240));
    EXPECT_EQ(add->transientFor, QStringLiteral("Listen bearbeiten..."));
}

} // namespace
