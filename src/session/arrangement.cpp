#include "session/arrangement.hpp"

#include "context/scrcpy_args.hpp"
#include "device/runner.hpp"
#include "foundation/text.hpp"
#include "session/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace session {

namespace {

constexpr std::int32_t kDefaultWidth = 480;
constexpr std::int32_t kDefaultHeight = 900;
constexpr std::int32_t kMarginX = 8;
constexpr std::int32_t kMarginY = 36;
// The area keeps this much free at its right and bottom edge.
constexpr std::int32_t kEdgeReserve = 8;
// A content size is fitted into the area less this much on each axis.
constexpr std::int32_t kFitInset = 16;
constexpr LogicalArea kFallbackArea{0, 0, 1920, 1080};
// Without a usable work area: what a top bar and a bottom panel usually take.
constexpr std::int64_t kNoWorkAreaTop = 32;
constexpr std::int64_t kNoWorkAreaHeightLoss = 88;

constexpr unsigned kDisplayQuerySecs = 10;
constexpr const char* kDisplayQuery = "dumpsys display | grep -m1 mBaseDisplayInfo";

constexpr const char* kCrowding =
    "屏幕空间不足以容纳全部窗口：已复用窗口位置，部分投屏窗口可能相互重叠。可在「窗口」页调小 "
    "--window-width / --window-height，或为该设备指定 --window-x / --window-y。";
constexpr const char* kPlatformSkip = "当前显示协议不允许应用指定窗口位置，窗口位置由系统决定";
constexpr const char* kUserSkip = "该设备已指定 --window-x / --window-y";

std::int32_t saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Saturating float-to-int as every size conversion here does it: NaN gives 0.
std::int32_t saturate(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// A scaled size: half away from zero, saturated, at least 1.
std::int32_t round_size(double v) {
    return std::max(saturate(std::round(v)), std::int32_t{1});
}

// A whole decimal number without a sign prefix, as scrcpy::int_flag reads option values.
std::optional<std::int32_t> parse_i32(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::int32_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return n;
}

std::string_view leading_digits(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    return s.substr(0, n);
}

bool is_ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::vector<std::string_view> words_of(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_ascii_blank(s[i])) ++i;
        std::size_t j = i;
        while (j < s.size() && !is_ascii_blank(s[j])) ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::optional<std::string_view> first_line_with(std::string_view text, std::string_view needle) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.find(needle) != std::string_view::npos) return line;
        if (end == text.size()) break;
        start = end + 1;
    }
    return std::nullopt;
}

// The first two pieces of `value` split at any of `separators`, trimmed, as sizes above 0.
std::optional<DisplaySize> size_pair(std::string_view value, std::string_view separators) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (pieces.size() < 2) {
        std::size_t end = value.find_first_of(separators, start);
        if (end == std::string_view::npos) {
            pieces.push_back(value.substr(start));
            break;
        }
        pieces.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() < 2) return std::nullopt;
    auto w = parse_i32(text::trim(pieces[0]));
    auto h = parse_i32(text::trim(pieces[1]));
    if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
    return DisplaySize{*w, *h};
}

// The size of the mirrored picture before it is fitted into a window; none when it cannot be
// known here (a camera, a flexible display, another display than the main one, or no size from
// the options nor the device).
std::optional<DisplaySize> content_size(const std::vector<std::string>& words,
                                        std::optional<DisplaySize> device_display) {
    if (scrcpy::flag_value(words, "--video-source") == "camera") return std::nullopt;
    if (scrcpy::has_flag(words, "--flex-display")) return std::nullopt;
    if (auto id = scrcpy::int_flag(words, "--display-id"); id && *id != 0) return std::nullopt;

    std::optional<DisplaySize> size;
    if (auto value = scrcpy::flag_value(words, "--new-display")) {
        std::string_view v = *value;
        size = size_pair(v.substr(0, v.find('/')), "xX");
    }
    if (!size) size = device_display;
    if (!size) return std::nullopt;

    if (auto crop = scrcpy::flag_value(words, "--crop"))
        if (auto cropped = size_pair(*crop, ":")) size = cropped;

    if (auto angle = scrcpy::flag_value(words, "--angle"); angle == "90" || angle == "270")
        std::swap(size->width, size->height);

    auto max_size = scrcpy::int_flag(words, "--max-size");
    if (!max_size) max_size = scrcpy::int_flag(words, "-m");
    if (max_size && *max_size > 0) {
        const std::int32_t larger = std::max(size->width, size->height);
        if (larger > *max_size) {
            const double f = static_cast<double>(*max_size) / larger;
            size = DisplaySize{round_size(size->width * f), round_size(size->height * f)};
        }
    }
    if (size->width <= 0 || size->height <= 0) return std::nullopt;
    return size;
}

// The window that shows `content`: inside the requested box when a window size was asked for
// (0 when not), otherwise the content shrunk to fit the area when it does not.
DisplaySize window_for(DisplaySize content, std::int32_t ww, std::int32_t wh,
                       const LogicalArea& area) {
    const double cw = content.width;
    const double ch = content.height;
    const double a = cw / ch;
    if (ww > 0 || wh > 0) {
        std::int32_t box_w = ww;
        std::int32_t box_h = wh;
        if (ww <= 0) box_w = round_size(wh * a);
        if (wh <= 0) box_h = round_size(ww / a);
        const std::int32_t w = std::min(round_size(box_h * a), box_w);
        const std::int32_t h = std::min(round_size(w / a), box_h);
        return {w, h};
    }
    const std::int64_t aw = std::int64_t{area.width} - kFitInset;
    const std::int64_t ah = std::int64_t{area.height} - kFitInset;
    if (aw <= 0 || ah <= 0) return content;
    if (content.width <= aw && content.height <= ah) return content;
    const double sx = static_cast<double>(aw) / cw;
    const double sy = static_cast<double>(ah) / ch;
    const double s = std::isnan(sy) ? sx : std::isnan(sx) ? sy : std::min(sx, sy);
    return {round_size(cw * s), round_size(ch * s)};
}

std::optional<std::string_view> env(const char* name) {
    if (const char* v = std::getenv(name)) return std::string_view(v);
    return std::nullopt;
}

}  // namespace

LogicalArea to_logical_area(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                            double scale_factor) {
    if (!std::isfinite(scale_factor) || scale_factor <= 0 ||
        std::abs(scale_factor - 1.0) < DBL_EPSILON)
        return {saturate(x), saturate(y), saturate(width), saturate(height)};
    auto scaled = [&](std::int64_t v) {
        return saturate(std::floor(static_cast<double>(v) / scale_factor));
    };
    return {scaled(x), scaled(y), std::max(scaled(width), std::int32_t{1}),
            std::max(scaled(height), std::int32_t{1})};
}

PhysicalArea usable_area(const app::Monitor& m) {
    if (m.work_size.width != 0 && m.work_size.height != 0)
        return {m.work_position.x, m.work_position.y, m.work_size.width, m.work_size.height};
    return {m.position.x, std::int64_t{m.position.y} + kNoWorkAreaTop, m.size.width,
            std::max<std::int64_t>(std::int64_t{m.size.height} - kNoWorkAreaHeightLoss, 1)};
}

LogicalArea placement_area(const std::optional<app::Monitor>& primary) {
    if (!primary) return kFallbackArea;
    const PhysicalArea a = usable_area(*primary);
    return to_logical_area(a.x, a.y, a.width, a.height, primary->scale_factor);
}

std::optional<std::int32_t> parse_display_size(std::string_view word) {
    return parse_i32(leading_digits(word));
}

std::optional<DisplaySize> parse_display_info(std::string_view output) {
    auto line = first_line_with(output, "mBaseDisplayInfo");
    if (!line) line = first_line_with(output, "real ");
    if (!line) return std::nullopt;

    constexpr std::string_view kReal = "real ";
    const std::size_t at = line->find(kReal);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line->substr(at + kReal.size());
    rest = rest.substr(0, rest.find(kReal));
    const auto words = words_of(rest);
    if (words.size() < 3 || words[1] != "x") return std::nullopt;
    const auto w = parse_display_size(words[0]);
    const auto h = parse_display_size(words[2]);
    if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
    DisplaySize size{*w, *h};

    constexpr std::string_view kRotation = "rotation ";
    if (auto r = line->find(kRotation); r != std::string_view::npos) {
        const std::string_view digits = leading_digits(line->substr(r + kRotation.size()));
        std::uint32_t rotation = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), rotation);
        if (!digits.empty() && ec == std::errc{} && (rotation == 1 || rotation == 3))
            std::swap(size.width, size.height);
    }
    return size;
}

bool is_wayland_session(std::optional<std::string_view> xdg_session_type,
                        std::optional<std::string_view> wayland_display) {
    if (xdg_session_type) {
        const std::string_view t = text::trim(*xdg_session_type);
        constexpr std::string_view kWayland = "wayland";
        if (t.size() == kWayland.size() &&
            std::equal(t.begin(), t.end(), kWayland.begin(), [](char c, char w) {
                return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == w;
            }))
            return true;
    }
    return wayland_display && !text::trim(*wayland_display).empty();
}

std::set<std::uint32_t> occupied_slots_of(const std::vector<SessionRecord>& records) {
    std::set<std::uint32_t> out;
    for (const auto& r : records)
        if (r.slot && r.running()) out.insert(*r.slot);
    return out;
}

Placement place(const LogicalArea& area, const std::set<std::uint32_t>& occupied,
                const std::vector<std::string>& words, std::optional<DisplaySize> device_display) {
    Placement p;
    if (scrcpy::has_flag(words, "--window-x") || scrcpy::has_flag(words, "--window-y")) {
        p.skip = ArrangeSkip::User;
        return p;
    }

    auto positive = [](std::optional<std::int32_t> v) { return v && *v > 0 ? *v : 0; };
    const std::int32_t ww = positive(scrcpy::int_flag(words, "--window-width"));
    const std::int32_t wh = positive(scrcpy::int_flag(words, "--window-height"));

    DisplaySize window{ww > 0 ? ww : kDefaultWidth, wh > 0 ? wh : kDefaultHeight};
    if (auto content = content_size(words, device_display))
        window = window_for(*content, ww, wh, area);

    // 64-bit so that a huge requested window cannot overflow; positions saturate at the end.
    const std::int64_t cell_w = std::int64_t{window.width} + kMarginX;
    const std::int64_t cell_h = std::int64_t{window.height} + kMarginY;
    const std::int64_t columns =
        cell_w > 0 ? std::max<std::int64_t>((std::int64_t{area.width} - kEdgeReserve) / cell_w, 1)
                   : 1;
    const std::int64_t rows =
        cell_h > 0 ? std::max<std::int64_t>((std::int64_t{area.height} - kEdgeReserve) / cell_h, 1)
                   : 1;
    const std::int64_t capacity = columns * rows;

    // The lowest slot not in the (ascending) occupied set.
    std::uint32_t slot = 0;
    for (std::uint32_t s : occupied) {
        if (s != slot) break;
        ++slot;
    }
    if (slot >= capacity) {
        // Every cell is taken, so slot 0 is too: it is the smallest occupied one.
        slot = *occupied.begin();
        p.slot_reused = true;
    }

    const std::int64_t column = slot % columns;
    const std::int64_t row = slot / columns;
    p.arranged = true;
    p.slot = slot;
    p.window_x = saturate(std::int64_t{area.x} + column * cell_w + kMarginX);
    p.window_y = saturate(std::int64_t{area.y} + row * cell_h + kMarginY);
    return p;
}

Placement arrange_window(const app::AppHandle& handle, const std::filesystem::path& adb,
                         const std::string& connection_id, const std::vector<std::string>& args) {
    std::set<std::uint32_t> occupied;
    if (auto state = handle.state()) occupied = occupied_slots_of(records(*state));

    if (is_wayland_session(env("XDG_SESSION_TYPE"), env("WAYLAND_DISPLAY"))) {
        Placement p;
        p.skip = ArrangeSkip::Platform;
        return p;
    }

    std::optional<DisplaySize> device_display;
    if (!occupied.empty()) {
        // The connection id travels as one argument after "-s"; the shell command is fixed.
        auto out = device::run_captured(adb.string(), {"-s", connection_id, "shell", kDisplayQuery},
                                        kDisplayQuerySecs);
        if (out) device_display = parse_display_info(*out);
    }

    const LogicalArea area = placement_area(handle.shell().primary_monitor());
    return place(area, occupied, scrcpy::flat_tokens(args), device_display);
}

std::optional<PlacementLine> placement_line(const Placement& placement) {
    if (placement.arranged) {
        if (!placement.slot_reused) return std::nullopt;
        return PlacementLine{true, fmt::format("[窗口排列] {}", kCrowding)};
    }
    if (!placement.skip) return std::nullopt;
    return PlacementLine{
        false, fmt::format("[窗口排列] {}，未参与自动排列",
                           *placement.skip == ArrangeSkip::User ? kUserSkip : kPlatformSkip)};
}

}  // namespace session
