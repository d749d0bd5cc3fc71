#include "session/arrangement.hpp"

#include "context/scrcpy_args.hpp"
#include "session/registry.hpp"
#include "support/handle_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cfloat>
#include <cmath>
#include <limits>

using session::ArrangeSkip;
using session::DisplaySize;
using session::LogicalArea;
using session::Placement;
using Words = std::vector<std::string>;
using Slots = std::set<std::uint32_t>;

namespace {

constexpr LogicalArea kFullHd{0, 0, 1920, 1080};
constexpr DisplaySize kPortrait{1080, 2400};

Placement at(std::uint32_t slot, std::int32_t x, std::int32_t y, bool reused = false) {
    Placement p;
    p.arranged = true;
    p.slot = slot;
    p.window_x = x;
    p.window_y = y;
    p.slot_reused = reused;
    return p;
}

Placement skipped(ArrangeSkip why) {
    Placement p;
    p.skip = why;
    return p;
}

std::string show(const Placement& p) {
    if (!p.arranged) return p.skip == ArrangeSkip::User ? "skip user" : "skip platform";
    return "slot " + std::to_string(*p.slot) + " at (" + std::to_string(*p.window_x) + ", " +
           std::to_string(*p.window_y) + ")" + (p.slot_reused ? " reused" : "");
}

struct PlaceCase {
    const char* name;
    LogicalArea area;
    Slots occupied;
    Words args;
    std::optional<DisplaySize> display;
    Placement expected;
};

// Expected positions are worked out by hand: cell = window + (8, 36), columns and rows are the
// area less 8 divided by the cell, slot s sits at column s mod columns, row s div columns.
const std::vector<PlaceCase> kPlaceCases = {
    // The first window: slot 0 at the area's corner + (8, 36) whatever the sizes.
    {"first window", kFullHd, {}, {}, std::nullopt, at(0, 8, 36)},
    {"first window, huge request, offset area",
     {100, 50, 800, 600},
     {},
     {"--window-width=5000", "--window-height=4000"},
     kPortrait,
     at(0, 108, 86)},

    // No content size (camera): the default 480 x 900 window, cell 488 x 936, 3 columns, 1 row.
    {"camera, second", kFullHd, {0}, {"--video-source=camera"}, kPortrait, at(1, 496, 36)},
    {"camera, third", kFullHd, {0, 1}, {"--video-source", "camera"}, kPortrait, at(2, 984, 36)},
    {"camera, fourth reuses slot 0",
     kFullHd,
     {0, 1, 2},
     {"--video-source=camera"},
     kPortrait,
     at(0, 8, 36, true)},
    {"lowest free slot fills a gap",
     kFullHd,
     {0, 2},
     {"--video-source=camera"},
     std::nullopt,
     at(1, 496, 36)},
    {"slot 0 free while later ones run", kFullHd, {1, 7}, {}, std::nullopt, at(0, 8, 36)},
    {"slots beyond the grid do not fill it", kFullHd, {3, 4}, {}, std::nullopt, at(0, 8, 36)},
    {"no device size, no options: default", kFullHd, {0}, {}, std::nullopt, at(1, 496, 36)},
    {"flexible display: default", kFullHd, {0}, {"--flex-display"}, kPortrait, at(1, 496, 36)},
    {"other display: default", kFullHd, {0}, {"--display-id=2"}, kPortrait, at(1, 496, 36)},
    {"main display id keeps the device size",
     kFullHd,
     {0},
     {"--display-id=0", "--max-size=1024"},
     kPortrait,
     at(1, 477, 36)},

    // --max-size=1024 on 1080 x 2400: content 461 x 1024 fits 1904 x 1064, cell 469 x 1060,
    // 4 columns, 1 row.
    {"max size, second", kFullHd, {0}, {"--max-size=1024"}, kPortrait, at(1, 477, 36)},
    {"max size, fourth column",
     kFullHd,
     {0, 1, 2},
     {"--max-size=1024"},
     kPortrait,
     at(3, 1415, 36)},
    {"max size, full grid",
     kFullHd,
     {0, 1, 2, 3},
     {"--max-size=1024"},
     kPortrait,
     at(0, 8, 36, true)},
    {"-m as two words in one element", kFullHd, {0}, {"-m 1024"}, kPortrait, at(1, 477, 36)},
    {"unparsable --max-size falls back to -m",
     kFullHd,
     {0},
     {"--max-size=big", "-m", "1024"},
     kPortrait,
     at(1, 477, 36)},
    // --max-size=0 parses, so -m is not asked; 1080 x 2400 is shrunk to fit 1904 x 1064 by
    // 1064 / 2400: 479 x 1064, cell 487 x 1100, 3 columns.
    {"zero --max-size keeps the size",
     kFullHd,
     {0},
     {"--max-size=0", "-m", "1024"},
     kPortrait,
     at(1, 495, 36)},
    {"device size fitted into the area", kFullHd, {0}, {}, kPortrait, at(1, 495, 36)},
    // A landscape display (what a rotation of 1 reports): 1024 x 461, cell 1032 x 497, 1 column,
    // 2 rows.
    {"landscape display",
     kFullHd,
     {0},
     {"--max-size=1024"},
     DisplaySize{2400, 1080},
     at(1, 8, 533)},
    // 600 x 400 fits as it is: cell 608 x 436, 3 columns, 2 rows.
    {"small content, second row", kFullHd, {0, 1, 2}, {}, DisplaySize{600, 400}, at(3, 8, 472)},

    // Virtual displays.
    {"new display density only uses the device size",
     kFullHd,
     {0},
     {"--new-display=/240", "--max-size=1024"},
     kPortrait,
     at(1, 477, 36)},
    {"new display density only, no device size",
     kFullHd,
     {0},
     {"--new-display=/240"},
     std::nullopt,
     at(1, 496, 36)},
    // 800 x 600: cell 808 x 636, 2 columns.
    {"new display size, capital X, as two words",
     kFullHd,
     {0},
     {"--new-display 800X600/160"},
     kPortrait,
     at(1, 816, 36)},
    // ASCII blanks split words; other white space stays inside one and is trimmed there.
    {"new display size, no-break spaces around the numbers",
     kFullHd,
     {0},
     {"--new-display=\u00A0800\u00A0x\u3000600"},
     std::nullopt,
     at(1, 816, 36)},
    {"unparsable new display size uses the device size",
     kFullHd,
     {0},
     {"--new-display=widex600", "--max-size=1024"},
     kPortrait,
     at(1, 477, 36)},
    {"new display without a value uses the device size",
     kFullHd,
     {0},
     {"--max-size=1024", "--new-display"},
     kPortrait,
     at(1, 477, 36)},

    // Crop and angle. 1000 x 500: cell 1008 x 536, 1 column, 2 rows; turned: 500 x 1000, cell
    // 508 x 1036, 3 columns.
    {"crop", kFullHd, {0}, {"--crop=1000:500:40:40"}, kPortrait, at(1, 8, 572)},
    {"crop turned by 90",
     kFullHd,
     {0},
     {"--crop=1000:500:40:40", "--angle=90"},
     kPortrait,
     at(1, 516, 36)},
    {"angle 180 does not turn",
     kFullHd,
     {0},
     {"--crop=1000:500:40:40", "--angle=180"},
     kPortrait,
     at(1, 8, 572)},
    {"unparsable crop is ignored",
     kFullHd,
     {0},
     {"--crop=1000:x", "--max-size=1024"},
     kPortrait,
     at(1, 477, 36)},
    // The crop is limited by the maximum size: 2000 x 1000 becomes 1000 x 500.
    {"crop then max size",
     kFullHd,
     {0},
     {"--crop=2000:1000:0:0", "--max-size=1000"},
     kPortrait,
     at(1, 8, 572)},
    {"-m joined to its value is not -m", kFullHd, {0}, {"-m1024"}, kPortrait, at(1, 495, 36)},

    // A requested window size boxes the content (aspect 1080 / 2400 = 0.45).
    // Width 600 alone: box 600 x 1333, window 600 x 1333, cell 608 x 1369; on a 3000-high area
    // 3 columns and 2 rows, so slot 4 is column 1, row 1.
    {"width alone",
     {0, 0, 1920, 3000},
     {0, 1, 2, 3},
     {"--window-width=600"},
     kPortrait,
     at(4, 616, 1405)},
    // Height 1000 alone: box 450 x 1000, cell 458 x 1036, 4 columns.
    {"height alone", kFullHd, {0}, {"--window-height=1000"}, kPortrait, at(1, 466, 36)},
    // A box wider than the content's shape: 600 x 2000 holds 600 x 1333, as width 600 alone.
    {"box taller than the content",
     {0, 0, 1920, 3000},
     {0, 1, 2, 3},
     {"--window-width=600", "--window-height=2000"},
     kPortrait,
     at(4, 616, 1405)},
    // Both 600: the window is 270 x 600 inside the box, cell 278 x 636.
    {"both sides",
     kFullHd,
     {0},
     {"--window-width=600", "--window-height=600"},
     kPortrait,
     at(1, 286, 36)},
    {"non-positive request is ignored",
     kFullHd,
     {0},
     {"--window-width=-5", "--max-size=1024"},
     kPortrait,
     at(1, 477, 36)},
    // Without a content size the request is the window: 300 x 500, cell 308 x 536, 6 columns,
    // 2 rows.
    {"request without content",
     kFullHd,
     {0, 1, 2, 3, 4, 5},
     {"--video-source=camera", "--window-width=300", "--window-height=500"},
     kPortrait,
     at(6, 8, 572)},

    // Areas away from the origin: 1440 x 900 at (100, 25), camera: 2 columns.
    {"offset area",
     {100, 25, 1440, 900},
     {0},
     {"--video-source=camera"},
     std::nullopt,
     at(1, 596, 61)},
    {"offset area, full",
     {100, 25, 1440, 900},
     {0, 1},
     {"--video-source=camera"},
     std::nullopt,
     at(0, 108, 61, true)},
    // The right edge keeps 8 free: 1470 less 8 holds 2 cells of 488, not 3.
    {"edge reserve",
     {0, 0, 1470, 1080},
     {0, 1},
     {"--video-source=camera"},
     std::nullopt,
     at(0, 8, 36, true)},
    {"area too small to fit into", {0, 0, 10, 10}, {0}, {}, kPortrait, at(0, 8, 36, true)},
    // Too low to fit anything into: the content is the window, cell 1088 x 2436, 2 columns.
    {"area too low to fit into", {0, 0, 3000, 10}, {0}, {}, kPortrait, at(1, 1096, 36)},

    // A window the user placed.
    {"user x", kFullHd, {0}, {"--window-x=10"}, kPortrait, skipped(ArrangeSkip::User)},
    {"user y as two words in one element",
     kFullHd,
     {},
     {"--window-y 40"},
     std::nullopt,
     skipped(ArrangeSkip::User)},
    {"a longer flag is not a position",
     kFullHd,
     {0},
     {"--window-xy=1", "--video-source=camera"},
     std::nullopt,
     at(1, 496, 36)},
};

}  // namespace

TEST(Arrangement, PlaceTable) {
    for (const auto& c : kPlaceCases) {
        const Placement got =
            session::place(c.area, c.occupied, scrcpy::flat_tokens(c.args), c.display);
        EXPECT_EQ(got, c.expected)
            << c.name << ": got " << show(got) << ", expected " << show(c.expected);
    }
}

TEST(Arrangement, ParseDisplaySize) {
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
        {"1080", 1080},
        {"2400,", 2400},
        {"007x", 7},
        {"0", 0},
        {"2147483647", std::numeric_limits<std::int32_t>::max()},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {"x", std::nullopt},
        {" 1080", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
    };
    for (const auto& [word, expected] : cases)
        EXPECT_EQ(session::parse_display_size(word), expected) << '"' << word << '"';
}

TEST(Arrangement, ParseDisplayInfo) {
    const std::string base =
        "  mBaseDisplayInfo=DisplayInfo{\"内置屏幕\", displayId 0, type INTERNAL, "
        "real 1080 x 2400, largest app 2400 x 2337, smallest app 1080 x 1017, "
        "mode 1 1080 x 2400, rotation ";
    const std::vector<std::pair<std::string, std::optional<DisplaySize>>> cases = {
        {base + "0, state ON}\n", kPortrait},
        {base + "1, state ON}\n", DisplaySize{2400, 1080}},
        {base + "2, state ON}\n", kPortrait},
        {base + "3}", DisplaySize{2400, 1080}},
        {base + "10, state ON}\n", kPortrait},
        {base + "x1}\n", kPortrait},
        {"mBaseDisplayInfo=DisplayInfo{real 1080 x 2400}\r\n", kPortrait},
        {"mBaseDisplayInfo=DisplayInfo{real 1080 x 2400}", kPortrait},
        // No base line: the first line naming a real size.
        {"header\n  DisplayInfo{real 720 x 1280, rotation 3}\n", DisplaySize{1280, 720}},
        // The base line wins over an earlier line with a size.
        {"DisplayInfo{real 720 x 1280}\nmBaseDisplayInfo=DisplayInfo{real 1080 x 2400}\n",
         kPortrait},
        // The base line decides even when it has no size.
        {"DisplayInfo{real 720 x 1280}\nmBaseDisplayInfo=DisplayInfo{app 1 x 2}\n", std::nullopt},
        // The first "real " counts, and its words end at the next one.
        {"mBaseDisplayInfo={real 1080 x 2400, real 720 x 1280}", kPortrait},
        {"mBaseDisplayInfo={real 1080 x real 720 x 1280}", std::nullopt},
        {"mBaseDisplayInfo={real 1080x2400}", std::nullopt},
        {"mBaseDisplayInfo={real 1080 by 2400}", std::nullopt},
        {"mBaseDisplayInfo={real 0 x 2400}", std::nullopt},
        {"mBaseDisplayInfo={real 1080 x -1}", std::nullopt},
        {"mBaseDisplayInfo={real 99999999999 x 2400}", std::nullopt},
        {"mBaseDisplayInfo={real 1080 x}", std::nullopt},
        {"", std::nullopt},
        {"error: no devices/emulators found\n", std::nullopt},
    };
    for (const auto& [output, expected] : cases)
        EXPECT_EQ(session::parse_display_info(output), expected) << output;
}

TEST(Arrangement, ToLogicalArea) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::int64_t x, y, w, h;
        double scale;
        LogicalArea expected;
    };
    const std::vector<Case> cases = {
        {"scale 2", 0, 50, 2880, 1800, 2.0, {0, 25, 1440, 900}},
        {"scale 1.25", 0, 0, 1920, 1080, 1.25, {0, 0, 1536, 864}},
        {"rounded down, negatives too", -3, 5, 1001, 1001, 2.0, {-2, 2, 500, 500}},
        {"sizes at least 1", 0, 0, 1, 1, 3.0, {0, 0, 1, 1}},
        {"scale 1", 7, -3, 1920, 1080, 1.0, {7, -3, 1920, 1080}},
        // Dividing -3 by this factor would round down to -4.
        {"within epsilon of 1", -3, 0, 1920, 1080, std::nextafter(1.0, 0.0), {-3, 0, 1920, 1080}},
        {"zero scale", 5, 5, 100, 100, 0.0, {5, 5, 100, 100}},
        {"negative scale", 5, 5, 100, 100, -2.0, {5, 5, 100, 100}},
        {"NaN scale", 5, 5, 100, 100, nan, {5, 5, 100, 100}},
        {"infinite scale", 5, 5, 100, 100, inf, {5, 5, 100, 100}},
        {"unscaled saturates", -5'000'000'000, 0, 5'000'000'000, 1, 1.0, {kMin, 0, kMax, 1}},
        {"scaled saturates", 2'000'000'000, -2'000'000'000, 1, 1, 0.5, {kMax, kMin, 2, 2}},
        {"tiny scale", 0, 0, 1, 1, DBL_MIN, {0, 0, kMax, kMax}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(session::to_logical_area(c.x, c.y, c.w, c.h, c.scale), c.expected) << c.name;
}

TEST(Arrangement, PlacementArea) {
    auto monitor = [](std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                      app::PhysicalPosition work_at, app::PhysicalSize work, double scale) {
        app::Monitor m;
        m.name = "m";
        m.position = {x, y};
        m.size = {w, h};
        m.work_position = work_at;
        m.work_size = work;
        m.scale_factor = scale;
        return m;
    };
    const std::vector<std::tuple<const char*, std::optional<app::Monitor>, LogicalArea>> cases = {
        {"no monitor", std::nullopt, kFullHd},
        {"work area", monitor(0, 0, 1920, 1080, {0, 27}, {1920, 1013}, 1.0), {0, 27, 1920, 1013}},
        {"work area scaled by 2",
         monitor(0, 0, 2880, 1920, {0, 50}, {2880, 1800}, 2.0),
         {0, 25, 1440, 900}},
        {"no work area: monitor less top bar and panels",
         monitor(10, 20, 1920, 1080, {0, 0}, {0, 0}, 1.0),
         {10, 52, 1920, 992}},
        {"work area without height",
         monitor(0, 0, 1920, 1080, {5, 5}, {1920, 0}, 1.0),
         {0, 32, 1920, 992}},
        {"work area without width",
         monitor(0, 0, 1920, 1080, {5, 5}, {0, 1000}, 1.0),
         {0, 32, 1920, 992}},
        {"monitor lower than the panels",
         monitor(0, 0, 800, 50, {0, 0}, {0, 0}, 1.0),
         {0, 32, 800, 1}},
        {"no work area, scaled",
         monitor(0, 0, 3840, 2160, {0, 0}, {0, 0}, 2.0),
         {0, 16, 1920, 1036}},
    };
    for (const auto& [name, m, expected] : cases)
        EXPECT_EQ(session::placement_area(m), expected) << name;
}

TEST(Arrangement, WaylandSession) {
    using V = std::optional<std::string_view>;
    const std::vector<std::tuple<V, V, bool>> cases = {
        {"wayland", std::nullopt, true},
        {"WayLand", std::nullopt, true},
        {" \tWAYLAND\n", std::nullopt, true},
        {std::nullopt, "wayland-0", true},
        {"x11", " wayland-1 ", true},
        {"x11", std::nullopt, false},
        {"wayland-x", std::nullopt, false},
        {"way land", std::nullopt, false},
        {"", "", false},
        {std::nullopt, " \t", false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& [type, display, expected] : cases)
        EXPECT_EQ(session::is_wayland_session(type, display), expected)
            << "XDG_SESSION_TYPE=" << type.value_or("(unset)")
            << " WAYLAND_DISPLAY=" << display.value_or("(unset)");
}

TEST(Arrangement, OccupiedSlotsAreThoseOfRunningRecords) {
    std::vector<session::SessionRecord> records(4);
    records[0].slot = 2;
    records[1].slot = 0;
    records[1].exit_code->code = 0;  // ended: its slot is free again
    records[2].slot = std::nullopt;  // running, not arranged
    records[3].slot = 5;
    EXPECT_EQ(session::occupied_slots_of(records), (Slots{2, 5}));
    EXPECT_EQ(session::occupied_slots_of({}), Slots{});
}

TEST(Arrangement, PlacementLine) {
    using Line = std::optional<session::PlacementLine>;
    const std::vector<std::tuple<const char*, Placement, Line>> cases = {
        {"free slot", at(1, 496, 36), std::nullopt},
        {"reused slot", at(0, 8, 36, true),
         session::PlacementLine{
             true,
             "[窗口排列] 屏幕空间不足以容纳全部窗口：已复用窗口位置，部分投屏窗口可能相互重叠。"
             "可在「窗口」页调小 --window-width / --window-height，或为该设备指定 --window-x / "
             "--window-y。"}},
        {"user", skipped(ArrangeSkip::User),
         session::PlacementLine{false,
                                "[窗口排列] 该设备已指定 --window-x / --window-y，未参与自动排列"}},
        {"platform", skipped(ArrangeSkip::Platform),
         session::PlacementLine{false,
                                "[窗口排列] 当前显示协议不允许应用指定窗口位置，窗口位置由系统决"
                                "定，未参与自动排列"}},
    };
    for (const auto& [name, placement, expected] : cases)
        EXPECT_EQ(session::placement_line(placement), expected) << name;
}

// --- the whole arrangement over the fake shell and the fake adb ---

namespace {

const Words kDisplayQuery = {"-s", "serial-1", "shell",
                             "dumpsys display | grep -m1 mBaseDisplayInfo"};

app::Monitor plain_monitor(std::uint32_t width, std::uint32_t height) {
    app::Monitor m;
    m.name = "plain";
    m.size = {width, height};
    m.work_size = {width, height};
    return m;
}

class ArrangeWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        tests::install_fake_tools(dir.path());
        f = tests::make_fixture(dir.path());
        f.shell->set_monitors({plain_monitor(1920, 1080)});
    }

    // A record in the registry holding `slot`, running or ended.
    void add_session(std::uint32_t slot, bool running) {
        session::SessionRecord r;
        r.id = fmt::format("d{}{}#1@{}", slot, running ? "r" : "e", slot);
        r.device_id = "d" + std::to_string(slot);
        r.slot = slot;
        r.arranged = true;
        if (!running) r.exit_code->code = 0;
        f.handle.state()->sessions.with([&](auto& m) { m[r.id] = r; });
    }

    void answer_display_query(nlohmann::json rule) {
        rule["args"] = kDisplayQuery;
        tests::write_fake_scenario(dir.path(), {{"adb", {rule}}});
    }

    Placement arrange(const Words& args) {
        return session::arrange_window(f.handle, dir / "adb", "serial-1", args);
    }

    std::vector<nlohmann::json> adb_runs() { return tests::fake_tool_runs(dir.path()); }

    tests::TempDir dir{"arrange"};
    tests::ScopedEnv session_type{"XDG_SESSION_TYPE", "x11"};
    tests::ScopedEnv wayland_display{"WAYLAND_DISPLAY", nullptr};
    tests::Fixture f;
};

}  // namespace

TEST_F(ArrangeWindow, DeviceIsAskedOnlyWhileASessionRunsAndItsAnswerSizesTheCell) {
    answer_display_query({{"stdout",
                           "  mBaseDisplayInfo=DisplayInfo{\"内置屏幕\", displayId 0, "
                           "real 1080 x 2400, rotation 0, state ON}\n"}});
    const Words args = {"--max-size=1024"};

    add_session(0, false);  // an ended session holds no slot
    EXPECT_EQ(arrange(args), at(0, 8, 36));
    EXPECT_TRUE(adb_runs().empty()) << "the first window needs no display size";

    add_session(0, true);
    EXPECT_EQ(arrange(args), at(1, 477, 36)) << "cell 469 x 1060 from content 461 x 1024";
    const auto runs = adb_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["tool"], "adb");
    EXPECT_EQ(runs[0]["argv"].get<Words>(), kDisplayQuery);
}

TEST_F(ArrangeWindow, UnusableAnswersLeaveTheSizeUnknown) {
    add_session(0, true);
    const std::vector<std::tuple<const char*, nlohmann::json, Placement>> cases = {
        {"answer used",
         {{"stdout", "mBaseDisplayInfo=DisplayInfo{real 1080 x 2400, rotation 0}\n"}},
         at(1, 477, 36)},
        {"rotated answer",
         {{"stdout", "mBaseDisplayInfo=DisplayInfo{real 1080 x 2400, rotation 1}\n"}},
         at(1, 8, 533)},
        {"command failed",
         {{"stdout", "mBaseDisplayInfo=DisplayInfo{real 1080 x 2400}\n"},
          {"stderr", "error: device offline"},
          {"exit", 1}},
         at(1, 496, 36)},
        {"no size in the answer", {{"stdout", "\n"}}, at(1, 496, 36)},
    };
    for (const auto& [name, rule, expected] : cases) {
        answer_display_query(rule);
        EXPECT_EQ(arrange({"--max-size=1024"}), expected) << name;
    }
}

TEST_F(ArrangeWindow, WaylandSkipsBeforeAskingTheDevice) {
    add_session(0, true);
    answer_display_query({{"stdout", "mBaseDisplayInfo=DisplayInfo{real 1080 x 2400}\n"}});
    {
        tests::ScopedEnv type("XDG_SESSION_TYPE", " Wayland ");
        EXPECT_EQ(arrange({}), skipped(ArrangeSkip::Platform));
    }
    {
        tests::ScopedEnv display("WAYLAND_DISPLAY", "wayland-0");
        EXPECT_EQ(arrange({"--window-x=5"}), skipped(ArrangeSkip::Platform))
            << "the platform decides before the user's position";
    }
    EXPECT_TRUE(adb_runs().empty());
    EXPECT_EQ(arrange({"--window-x=5"}), skipped(ArrangeSkip::User));
}

TEST_F(ArrangeWindow, PrimaryMonitorGivesTheArea) {
    add_session(0, true);
    add_session(1, true);
    // Camera windows: cell 488 x 936, whatever the device answers.
    const Words camera = {"--video-source=camera"};
    app::Monitor scaled = plain_monitor(2880, 1920);
    scaled.work_position = {0, 50};
    scaled.work_size = {2880, 1800};
    scaled.scale_factor = 2.0;
    app::Monitor no_work_area = plain_monitor(1920, 1080);
    no_work_area.position = {-1920, 0};
    no_work_area.work_size = {0, 0};
    const std::vector<std::tuple<const char*, std::vector<app::Monitor>, Placement>> cases = {
        // 1440 x 900 at (0, 25): 2 columns, both taken.
        {"work area scaled by 2", {scaled}, at(0, 8, 61, true)},
        {"no monitor: 1920 x 1080 at the origin", {}, at(2, 984, 36)},
        // 1920 x 992 at (-1920, 32): 3 columns.
        {"no work area", {no_work_area}, at(2, -1920 + 984, 32 + 36)},
    };
    for (const auto& [name, monitors, expected] : cases) {
        f.shell->set_monitors(monitors);
        EXPECT_EQ(arrange(camera), expected) << name;
    }
}
