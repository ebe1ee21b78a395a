// Where a window with a designed place goes on a screen of a given size.
#include "platform/OnScreen.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

struct Placement {
    const char *name;
    QPoint designed;
    QSize frame;
    QRect area;
    QPoint expected;
    friend void PrintTo(const Placement &p, std::ostream *os) { *os << p.name; }
};

class FittedPosition : public ::testing::TestWithParam<Placement> {};

TEST_P(FittedPosition, KeepsTheDesignedPlaceOrMovesJustEnough)
{
    const Placement &p = GetParam();
    const QPoint at = fittedPosition(p.designed, p.frame, p.area);
    EXPECT_EQ(at, p.expected) << at.x() << "," << at.y();
}

// The About window (346 x 165 client, with a frame) at 673,353 on screens in the program's own pixels.
INSTANTIATE_TEST_SUITE_P(
    Screens, FittedPosition,
    ::testing::Values(
        Placement{"fits", {673, 353}, {352, 190}, {0, 0, 1920, 1080}, {673, 353}},
        Placement{"fits_exactly", {673, 353}, {352, 190}, {0, 0, 1025, 543}, {673, 353}},
        Placement{"off_right_and_bottom", {673, 353}, {352, 190}, {0, 24, 853, 509}, {501, 343}},
        Placement{"panel_at_the_top", {10, 5}, {100, 100}, {0, 24, 800, 576}, {10, 24}},
        Placement{"panel_at_the_left", {5, 10}, {100, 100}, {48, 0, 752, 600}, {48, 10}},
        Placement{"larger_than_the_area", {673, 353}, {700, 500}, {0, 24, 640, 376}, {0, 24}},
        Placement{"second_screen_to_the_right", {673, 353}, {352, 190}, {1920, 0, 1280, 800}, {1920, 353}},
        Placement{"second_screen_above", {673, 353}, {352, 190}, {0, -800, 1280, 800}, {673, -190}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
