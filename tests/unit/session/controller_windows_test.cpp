// One controller window: its size from the enabled buttons, its place at the dock edge of the
// primary monitor, its settings at creation and the rule that shows or hides it.
#include "session/controller/windows.hpp"

#include "support/fake_shell.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using controller::PanelSize;
using controller::Visibility;

TEST(ControllerScale, FromUiScale) {
    const std::vector<std::pair<std::string, double>> cases = {
        {"100", 1.0}, {"115", 1.15}, {"130", 1.3}, {"150", 1.5}, {"125", 1.0},
        {"", 1.0},    {"150 ", 1.0}, {"1.5", 1.0}, {"0150", 1.0}};
    for (const auto& [text, want] : cases) EXPECT_EQ(controller::scale_factor(text), want) << text;
}

struct SizeCase {
    const char* dock;
    std::size_t buttons;
    double scale;
    PanelSize expected;
};

// Worked out by hand: n buttons (at least 1) give a long side of 35 n + 10 + 4 (n - 1); the
// bottom dock caps a row at 900 and adds 39 for every further 22 buttons.
const std::vector<SizeCase> kSizeCases = {
    {"left", 8, 1.0, {57, 318}},
    {"right", 8, 1.0, {57, 318}},
    {"bottom", 8, 1.0, {318, 57}},
    {"left", 8, 1.5, {85.5, 477}},
    {"bottom", 8, 1.5, {477, 85.5}},
    {"right", 9, 1.0, {57, 357}},
    {"left", 0, 1.0, {57, 45}},
    {"right", 0, 1.0, {57, 45}},
    {"bottom", 0, 1.0, {45, 57}},
    {"left", 1, 1.3, {74.1, 58.5}},
    {"bottom", 8, 1.15, {365.7, 65.55}},
    {"bottom", 22, 1.0, {864, 57}},
    {"bottom", 23, 1.0, {900, 96}},
    {"bottom", 44, 1.0, {900, 96}},
    {"bottom", 45, 1.0, {900, 135}},
    {"left", 45, 1.0, {57, 1761}},
    {"top", 8, 1.0, {57, 318}},  // an unknown dock stands upright like "left"
    {"", 3, 1.0, {57, 123}},
};

TEST(ControllerPanelSize, Table) {
    for (const auto& c : kSizeCases) {
        SCOPED_TRACE(testing::Message() << c.dock << " " << c.buttons << " x" << c.scale);
        const auto s = controller::controller_panel_size(c.dock, c.buttons, c.scale);
        EXPECT_NEAR(s.width, c.expected.width, 1e-9);
        EXPECT_NEAR(s.height, c.expected.height, 1e-9);
    }
}

app::Monitor monitor(app::PhysicalPosition pos, app::PhysicalSize size,
                     app::PhysicalPosition work_pos, app::PhysicalSize work_size, double scale) {
    app::Monitor m;
    m.name = "m";
    m.position = pos;
    m.size = size;
    m.work_position = work_pos;
    m.work_size = work_size;
    m.scale_factor = scale;
    return m;
}

const app::Monitor kPlain = monitor({0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0);
// A panel at the top, 1.5 scale: the margin is 12.
const app::Monitor kHiDpi = monitor({0, 0}, {2880, 1800}, {0, 30}, {2880, 1700}, 1.5);
// Right of another screen, 1.25 scale: the margin is 10.
const app::Monitor kOffset = monitor({1920, 0}, {2560, 1440}, {1920, 24}, {2560, 1416}, 1.25);
// 8 x 1.3125 = 10.5 rounds away from zero to 11.
const app::Monitor kHalf = monitor({0, 0}, {1920, 1080}, {0, 0}, {1920, 1080}, 1.3125);
// Left of the primary screen.
const app::Monitor kNegative = monitor({-1920, 0}, {1920, 1080}, {-1920, 0}, {1920, 1040}, 1.0);
// No work area known: the monitor less 32 at the top and 88 of its height (992 high from 32).
const app::Monitor kNoWork = monitor({100, 0}, {1920, 1080}, {0, 0}, {0, 0}, 1.0);
// A work area with a width but no height is as good as none.
const app::Monitor kHalfWork = monitor({100, 0}, {1920, 1080}, {5, 5}, {1920, 0}, 1.0);

struct DockCase {
    const char* name;
    const char* dock;
    app::Monitor monitor;
    app::PhysicalSize outer;
    app::PhysicalPosition expected;
};

const std::vector<DockCase> kDockCases = {
    {"left: top left", "left", kPlain, {57, 318}, {8, 8}},
    {"right: top right", "right", kPlain, {57, 318}, {1855, 8}},
    {"bottom: bottom left", "bottom", kPlain, {318, 57}, {8, 975}},
    {"unknown dock: top left", "top", kPlain, {57, 318}, {8, 8}},
    {"left at 1.5", "left", kHiDpi, {86, 477}, {12, 42}},
    {"right at 1.5", "right", kHiDpi, {86, 477}, {2782, 42}},
    {"bottom at 1.5", "bottom", kHiDpi, {477, 86}, {12, 1632}},
    {"right on an offset work area", "right", kOffset, {71, 398}, {4399, 34}},
    {"bottom on an offset work area", "bottom", kOffset, {398, 71}, {1930, 1359}},
    {"a margin of 10.5 rounds to 11", "left", kHalf, {57, 318}, {11, 11}},
    {"a monitor left of the origin", "left", kNegative, {57, 318}, {-1912, 8}},
    {"right, a monitor left of the origin", "right", kNegative, {57, 318}, {-65, 8}},
    {"no work area, left", "left", kNoWork, {57, 318}, {108, 40}},
    {"no work area, right", "right", kNoWork, {57, 318}, {1955, 40}},
    {"no work area, bottom", "bottom", kNoWork, {318, 57}, {108, 959}},
    {"a work area without height, left", "left", kHalfWork, {57, 318}, {108, 40}},
};

TEST(ControllerDockPosition, Table) {
    for (const auto& c : kDockCases) {
        SCOPED_TRACE(c.name);
        const auto p = controller::dock_position(c.dock, c.monitor, c.outer);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
    }
}

TEST(ControllerVisibility, Table) {
    struct Case {
        bool hide, locked, enabled, painted;
        Visibility expected;
    };
    const std::vector<Case> cases = {
        {false, false, true, true, Visibility::Show},
        {false, false, true, false, Visibility::Keep},  // not painted yet: stays hidden
        {false, false, false, true, Visibility::Keep},  // off: left as it is
        {false, false, false, false, Visibility::Keep},
        {true, false, true, true, Visibility::Hide},  // the plan hides it
        {false, true, true, true, Visibility::Hide},  // locked
        {true, true, false, false, Visibility::Hide},
        {false, true, false, true, Visibility::Hide},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controller::visibility(c.hide, c.locked, c.enabled, c.painted), c.expected)
            << c.hide << c.locked << c.enabled << c.painted;
}

const controller::DesiredController kDesired{
    "a#1", "a", "controller-4242-1700000000000", 1700000000000ULL, 4242, true};

TEST(ControllerWindowSpec, TheFixedSettings) {
    const auto spec = controller::controller_window_spec(kDesired, {57, 318});
    EXPECT_EQ(spec.label, "controller-4242-1700000000000");
    EXPECT_EQ(spec.page, "controller.html");
    EXPECT_EQ(spec.title, "");
    EXPECT_EQ(spec.width, 57);
    EXPECT_EQ(spec.height, 318);
    EXPECT_FALSE(spec.resizable);
    EXPECT_FALSE(spec.visible);
    EXPECT_FALSE(spec.decorations);
    EXPECT_TRUE(spec.always_on_top);
    EXPECT_FALSE(spec.focus);
    // Everything else keeps the shell's defaults.
    const app::WindowSpec defaults;
    EXPECT_EQ(spec.min_width, defaults.min_width);
    EXPECT_EQ(spec.min_height, defaults.min_height);
    EXPECT_EQ(spec.position, defaults.position);
    EXPECT_EQ(spec.skip_taskbar, defaults.skip_taskbar);
    EXPECT_EQ(spec.background, defaults.background);
}

class CreateWindow : public ::testing::Test {
  protected:
    std::vector<std::string> moves() {
        std::vector<std::string> out;
        for (auto& c : shell.calls())
            if (c.starts_with("set_outer_position")) out.push_back(c);
        return out;
    }
    tests::FakeShell shell;
};

TEST_F(CreateWindow, CreatedHiddenWithThePanelSizeAndMovedToTheDock) {
    ASSERT_TRUE(controller::create_controller_window(shell, kDesired, "right", 8, 1.0));
    auto* w = shell.window(kDesired.label);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->visible);
    EXPECT_EQ(w->spec.page, "controller.html");
    EXPECT_EQ(w->spec.width, 57);
    EXPECT_EQ(w->spec.height, 318);
    EXPECT_FALSE(w->spec.focus);
    EXPECT_TRUE(w->spec.always_on_top);
    // The fake's primary monitor: 1920 x 1040 of work area at scale 1.
    EXPECT_EQ(w->position, (app::PhysicalPosition{1855, 8}));
    EXPECT_EQ(moves().size(), 1u);
}

TEST_F(CreateWindow, TheScaleSizesTheWindow) {
    ASSERT_TRUE(controller::create_controller_window(shell, kDesired, "left", 8, 1.5));
    auto* w = shell.window(kDesired.label);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->spec.width, 85.5);
    EXPECT_EQ(w->spec.height, 477);
}

TEST_F(CreateWindow, GoesToThePrimaryMonitorWhereverItLies) {
    // The primary screen is the second from the left; the other one comes later in the list.
    shell.set_monitors({monitor({2560, 0}, {1920, 1080}, {2560, 0}, {1920, 1040}, 1.0),
                        monitor({0, 0}, {2560, 1440}, {0, 0}, {2560, 1400}, 1.0)});
    ASSERT_TRUE(controller::create_controller_window(shell, kDesired, "bottom", 8, 1.0));
    auto* w = shell.window(kDesired.label);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->position, (app::PhysicalPosition{2568, 975}));
}

TEST_F(CreateWindow, APrimaryWithoutWorkAreaUsesTheArrangementsArea) {
    shell.set_monitors({monitor({0, 0}, {1920, 1080}, {0, 0}, {0, 0}, 1.0)});
    ASSERT_TRUE(controller::create_controller_window(shell, kDesired, "left", 8, 1.0));
    auto* w = shell.window(kDesired.label);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->position, (app::PhysicalPosition{8, 40}));
}

TEST_F(CreateWindow, NoPrimaryMonitorKeepsTheShellsPosition) {
    shell.set_monitors({});
    ASSERT_TRUE(controller::create_controller_window(shell, kDesired, "right", 8, 1.0));
    ASSERT_NE(shell.window(kDesired.label), nullptr);
    EXPECT_TRUE(moves().empty());
}

TEST_F(CreateWindow, AFailedSizeQueryKeepsTheShellsPosition) {
    shell.fail_window_ops(kDesired.label, "size unknown");
    ASSERT_TRUE(controller::create_controller_window(shell, kDesired, "right", 8, 1.0));
    EXPECT_TRUE(shell.has_window(kDesired.label));
    EXPECT_TRUE(moves().empty());
}

// A window manager that does not let applications move windows.
class NoMoveShell : public tests::FakeShell {
  public:
    app::Result set_outer_position(const std::string&, app::PhysicalPosition) override {
        return std::unexpected(std::string("moving is not allowed"));
    }
};

TEST(CreateWindowNoMove, AFailedMoveIsNoFailure) {
    NoMoveShell shell;
    EXPECT_TRUE(controller::create_controller_window(shell, kDesired, "left", 8, 1.0));
    EXPECT_TRUE(shell.has_window(kDesired.label));
}

TEST_F(CreateWindow, AFailedCreationIsTheShellsErrorAndNothingMoves) {
    app::WindowSpec taken;
    taken.label = kDesired.label;
    shell.add_window(taken);
    const auto r = controller::create_controller_window(shell, kDesired, "left", 8, 1.0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a window labelled controller-4242-1700000000000 already exists");
    EXPECT_TRUE(moves().empty());
}

}  // namespace
