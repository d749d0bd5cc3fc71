#include "local_control/params.hpp"
#include "local_control/params_chars.hpp"

#include "foundation/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace local_control::params {

using chars::is_ascii_digit;
using chars::is_hex_digit;
using chars::is_space;
using chars::step;

namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = s.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

bool has_space(std::string_view s) {
    while (!s.empty()) {
        auto [len, space] = step(s);
        if (space) return true;
        s.remove_prefix(len);
    }
    return false;
}

// The decimal grammar of the front end: [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool decimal_form(std::string_view s) {
    std::size_t i = 0;
    const auto digits = [&] {
        const auto from = i;
        while (i < s.size() && is_ascii_digit(s[i])) ++i;
        return i - from;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const auto whole = digits();
    std::size_t fraction = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        fraction = digits();
    }
    if (whole == 0 && fraction == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == s.size();
}

// For a decimal text that does not fit a double: true when it is too small (it counts as 0),
// false when it is too large. `s` is in decimal_form.
bool underflows(std::string_view s) {
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    const auto e = s.find_first_of("eE");
    const std::string_view mantissa = s.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view x = s.substr(e + 1);
        bool negative = false;
        if (!x.empty() && (x.front() == '+' || x.front() == '-')) {
            negative = x.front() == '-';
            x.remove_prefix(1);
        }
        for (char c : x) {
            exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
        }
        if (negative) exponent = -exponent;
    }
    const auto dot = mantissa.find('.');
    const long long whole = static_cast<long long>(std::min(dot, mantissa.size()));
    long long index = 0;  // of the first non-zero digit among the mantissa's digits
    for (char c : mantissa) {
        if (c == '.') continue;
        if (c != '0') break;
        ++index;
    }
    return whole - index - 1 + exponent < 0;
}

std::optional<double> number_value(const Json& v) {
    if (v.is_number()) {
        const double n = v.get<double>();
        return std::isfinite(n) ? std::optional<double>(n) : std::nullopt;
    }
    return parse_number(string(v));
}

// ---- checks ----

struct Range {
    std::string_view group;
    std::string_view key;
    double min;
    double max;
};

constexpr double kNoMax = std::numeric_limits<double>::infinity();

constexpr std::array<Range, 17> kRanges{{
    {"source", "displayId", 0, 9999},
    {"source", "newDisplayDpi", 72, 1000},
    {"source", "cameraFps", 1, 240},
    {"source", "cameraZoom", 0.1, 10},
    {"video", "maxSize", 0, 2560},
    {"video", "bitrate", 0, 64},
    {"video", "maxFps", 0, 240},
    {"video", "videoBuffer", 0, 60000},
    {"audio", "audioBitrate", 0, 512},
    {"audio", "audioBuffer", 0, 10000},
    {"audio", "audioOutBuffer", 0, 10000},
    {"control", "screenOffTimeout", 0, 86400},
    {"record", "timeLimit", 0, kNoMax},
    {"window", "windowWidth", 0, 16384},
    {"window", "windowHeight", 0, 16384},
    {"window", "windowX", 0, 32767},
    {"window", "windowY", 0, 32767},
}};

bool valid_crop(std::string_view t) {
    const auto parts = split(t, ':');
    if (parts.size() != 4 || !std::all_of(parts.begin(), parts.end(), all_digits)) return false;
    for (std::size_t i = 0; i < 2; ++i) {
        std::uint64_t n = 0;
        const auto r = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), n);
        if (r.ec != std::errc() || n == 0) return false;
    }
    return true;
}

bool valid_size(std::string_view t) {
    const auto parts = split(t, 'x');
    return parts.size() == 2 && all_digits(parts[0]) && all_digits(parts[1]);
}

bool valid_display_res(std::string_view t) {
    const auto parts = split(t, '/');
    if (parts.size() > 2 || !valid_size(parts[0])) return false;
    return parts.size() == 1 || all_digits(parts[1]);
}

bool valid_camera_size(std::string_view t) {
    return t.find('/') == std::string_view::npos && valid_size(t);
}

bool valid_color(std::string_view t) {
    return t.size() == 7 && t[0] == '#' && std::all_of(t.begin() + 1, t.end(), is_hex_digit);
}

bool valid_port(std::string_view t) {
    const auto parts = split(t, ':');
    if (parts.size() > 2 || !std::all_of(parts.begin(), parts.end(), all_digits)) return false;
    const auto parse = [](std::string_view p) {
        std::uint32_t n = 0;
        const auto r = std::from_chars(p.data(), p.data() + p.size(), n);
        return r.ec == std::errc() ? n : 0u;
    };
    const std::uint32_t first = parse(parts[0]);
    const std::uint32_t last = parts.size() == 2 ? parse(parts[1]) : first;
    return first >= 1 && first <= 65535 && last >= 1 && last <= 65535 && last >= first;
}

bool valid_host(std::string_view t) {
    return !has_space(t);
}

bool quotes_paired(std::string_view t) {
    const auto singles = std::count(t.begin(), t.end(), '\'');
    const auto doubles = std::count(t.begin(), t.end(), '"');
    return singles % 2 == 0 && doubles % 2 == 0;
}

struct Format {
    std::string_view group;
    std::string_view key;
    bool (*valid)(std::string_view);
};

constexpr std::array<Format, 7> kFormats{{
    {"video", "crop", valid_crop},
    {"source", "newDisplayRes", valid_display_res},
    {"source", "cameraSize", valid_camera_size},
    {"window", "bgColor", valid_color},
    {"advanced", "port", valid_port},
    {"advanced", "tunnelHost", valid_host},
    {"advanced", "customArgs", quotes_paired},
}};

struct Choice {
    std::string_view group;
    std::string_view key;
    std::vector<std::string_view> allowed;
};

// The empty members stand for "automatic"; a blank value is skipped before the look-up, so they
// never decide anything, but the lists stay those of the front end's option lists.
const std::vector<Choice>& choices() {
    static const std::vector<Choice> kChoices{
        {"video", "videoCodec", {"", "h264", "h265", "av1", "vp8", "vp9"}},
        {"video", "hwdec", {"", "disabled", "vaapi", "d3d11va"}},
        {"video", "renderFit", {"letterbox", "stretched", "unscaled"}},
        {"source", "cameraFacing", {"", "front", "back", "external"}},
        {"source", "displayImePolicy", {"", "local", "fallback", "hide"}},
        {"audio",
         "audioSource",
         {"output", "playback", "mic", "mic-unprocessed", "mic-camcorder",
          "mic-voice-communication", "voice-call", "voice-performance"}},
        {"audio", "audioCodec", {"opus", "aac", "flac", "raw"}},
        {"control", "keyboard", {"uhid", "sdk", "aoa", "disabled"}},
        {"control", "mouse", {"uhid", "sdk", "aoa", "disabled"}},
        {"control", "gamepad", {"uhid", "aoa", "disabled"}},
        {"record", "recordFormat", {"mp4", "mkv", "m4a", "mka", "opus", "aac", "flac", "wav"}},
        {"record", "pauseOnExit", {"false", "true", "if-error"}},
        {"advanced", "verbosity", {"info", "debug", "verbose", "warn", "error"}},
    };
    return kChoices;
}

const Json* member(const Json& params, std::string_view g, std::string_view key) {
    const Json& values = group(params, g);
    const auto it = values.find(key);
    return it == values.end() ? nullptr : &*it;
}

// ---- migrations ----

struct Toggle {
    std::string_view group;
    std::string_view old_key;
    std::string_view new_key;
};

constexpr std::array<Toggle, 3> kToggles{{
    {"control", "clipboard", "clipboardOff"},
    {"window", "aspectLock", "aspectLockOff"},
    {"advanced", "cleanup", "cleanupOff"},
}};

bool is_true(const Json& v) {
    return v.is_boolean() && v.get<bool>();
}

bool input_modes_migrated(const Json& migrations) {
    if (!migrations.is_object()) return false;
    const auto it = migrations.find("inputModeDefaults");
    return it != migrations.end() && is_true(*it);
}

void migrate(Json& params, bool input_modes_done) {
    migrate_toggle_keys(params);
    if (!input_modes_done) migrate_input_modes(params);
}

}  // namespace

// ---- parameter objects ----

Json builtin_defaults() {
    Json d = Json::object();
    d["video"] = {
        {"videoCodec", ""}, {"videoEncoder", ""}, {"hwdec", ""},
        {"bitrate", 0},     {"maxSize", 0},       {"maxFps", 0},
        {"crop", ""},       {"angle", "0"},       {"renderFit", "letterbox"},
        {"videoBuffer", 0},
    };
    d["source"] = {
        {"videoSource", "display"}, {"displayMode", "main"}, {"displayId", 0},
        {"newDisplayRes", ""},      {"newDisplayDpi", ""},   {"noVdDestroy", true},
        {"cameraFacing", ""},       {"cameraSize", ""},      {"cameraFps", ""},
        {"cameraZoom", 1},          {"cameraTorch", false},
    };
    d["audio"] = {
        {"audioOff", true},   {"audioSource", "output"}, {"audioCodec", "opus"},
        {"audioEncoder", ""}, {"audioDup", false},       {"audioBitrate", 0},
        {"audioBuffer", 50},  {"audioOutBuffer", 10},
    };
    d["control"] = {
        {"noControl", false},    {"keyboard", "sdk"},      {"noKeyRepeat", false},
        {"mouse", "sdk"},        {"gamepad", "disabled"},  {"shortMod", Json::array()},
        {"showTouches", false},  {"turnScreenOff", false}, {"screenOffTimeout", 0},
        {"stayAwake", false},    {"keepActive", false},    {"powerOffOnClose", false},
        {"clipboardOff", false},
    };
    d["record"] = {
        {"recordOn", false},      {"recordPath", "D:/Recordings/session.mp4"},
        {"recordFormat", "mp4"},  {"recordOrientation", "0"},
        {"noWindow", false},      {"timeLimit", 0},
        {"pauseOnExit", "false"},
    };
    d["window"] = {
        {"windowTitle", ""},    {"borderless", false},    {"fullscreen", false},
        {"alwaysOnTop", false}, {"aspectLockOff", false}, {"bgColor", "#222222"},
        {"windowWidth", 0},     {"windowHeight", 0},      {"windowX", 0},
        {"windowY", 0},
    };
    d["apps"] = {{"startApp", ""}};
    d["advanced"] = {
        {"customArgs", ""},    {"verbosity", "info"},   {"printFps", false},
        {"cleanupOff", false}, {"port", "27183:27199"}, {"tunnelHost", "localhost"},
    };
    return d;
}

void migrate_toggle_keys(Json& params) {
    if (!params.is_object()) return;
    for (const auto& t : kToggles) {
        const auto g = params.find(t.group);
        if (g == params.end() || !g->is_object() || g->contains(t.new_key)) continue;
        const auto old = g->find(t.old_key);
        if (old == g->end()) continue;
        const bool was_false = old->is_boolean() && !old->get<bool>();
        g->erase(old);
        (*g)[std::string(t.new_key)] = was_false;
    }
}

void migrate_input_modes(Json& params) {
    if (!params.is_object()) return;
    const auto control = params.find("control");
    if (control == params.end() || !control->is_object()) return;
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kModes{{
        {"keyboard", "sdk"},
        {"mouse", "sdk"},
        {"gamepad", "disabled"},
    }};
    for (const auto& [key, fallback] : kModes) {
        const auto v = control->find(key);
        if (v != control->end() && v->is_string() && v->get_ref<const std::string&>() == "uhid")
            *v = std::string(fallback);
    }
}

Json merge_params(const Json& base, const Json& overlay) {
    Json out = base;
    if (!overlay.is_object()) return out;
    if (!out.is_object()) out = Json::object();
    for (const auto& [name, values] : overlay.items()) {
        if (!values.is_object()) continue;
        Json& target = out[name];
        if (!target.is_object()) target = Json::object();
        for (const auto& [key, value] : values.items()) target[key] = value;
    }
    return out;
}

DeviceParams effective_params(const config::AppConfig& cfg, const std::string& device_id) {
    const bool modes_done = input_modes_migrated(cfg.migrations);
    Json defaults = cfg.defaults.is_object() ? cfg.defaults : Json::object();
    migrate(defaults, modes_done);
    DeviceParams out{merge_params(builtin_defaults(), defaults), {}};

    const auto entry = cfg.overrides.find(device_id);
    if (entry == cfg.overrides.end() || !entry->second.enabled) return out;
    Json values = entry->second.values;
    migrate(values, modes_done);
    if (values.is_object()) {
        for (const auto& [name, g] : values.items()) {
            if (!g.is_object()) continue;
            for (const auto& [key, v] : g.items()) out.device_keys.insert(field(name, key));
        }
    }
    out.params = merge_params(out.params, values);
    return out;
}

KeySet invalid_keys(const Json& params) {
    KeySet invalid;
    for (const auto& r : kRanges) {
        const Json* v = member(params, r.group, r.key);
        if (!v || is_blank(*v)) continue;
        const auto n = number_value(*v);
        if (!n || *n < r.min || *n > r.max) invalid.insert(field(r.group, r.key));
    }
    for (const auto& f : kFormats) {
        const Json* v = member(params, f.group, f.key);
        if (!v) continue;
        const std::string t =
            trim_js(v->is_string() ? v->get_ref<const std::string&>() : string(*v));
        if (!t.empty() && !f.valid(t)) invalid.insert(field(f.group, f.key));
    }
    for (const auto& c : choices()) {
        const Json* v = member(params, c.group, c.key);
        if (!v || is_blank(*v)) continue;
        const std::string t = string(*v);
        if (t.empty()) continue;
        if (std::find(c.allowed.begin(), c.allowed.end(), t) == c.allowed.end())
            invalid.insert(field(c.group, c.key));
    }
    return invalid;
}

std::vector<std::string> build_args(const Json& params, const KeySet& invalid,
                                    const KeySet& device_keys) {
    return dedupe_args(build_entries(params, invalid), device_keys);
}

std::vector<std::string> device_args(const config::AppConfig& cfg, const std::string& device_id) {
    const auto effective = effective_params(cfg, device_id);
    return build_args(effective.params, invalid_keys(effective.params), effective.device_keys);
}

// ---- value helpers ----

const Json& group(const Json& params, std::string_view name) {
    static const Json kEmpty = Json::object();
    if (!params.is_object()) return kEmpty;
    const auto it = params.find(name);
    return it != params.end() && it->is_object() ? *it : kEmpty;
}

std::string string(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return number_text(value.get<double>());
        case Json::value_t::string:
            return trim_js(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            std::string out;
            bool first = true;
            for (const auto& e : value) {
                if (!first) out += ',';
                first = false;
                out += string(e);
            }
            return out;
        }
        case Json::value_t::object:
            return "[object Object]";
        default:
            return "";
    }
}

std::string trim_js(std::string_view s) {
    while (!s.empty()) {
        auto [len, space] = step(s);
        if (!space) break;
        s.remove_prefix(len);
    }
    // From the back, a separator is a well-formed sequence of 1 to 3 bytes ending the text; a
    // tail that starts inside a longer sequence never decodes as one.
    for (;;) {
        bool stripped = false;
        for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
            const auto tail = s.substr(s.size() - len);
            const auto d = text::decode_utf8(tail);
            if (d.valid && d.len == len && is_space(d.cp)) {
                s.remove_suffix(len);
                stripped = true;
                break;
            }
        }
        if (!stripped) break;
    }
    return std::string(s);
}

std::string text(const Json& group, std::string_view key) {
    const auto it = group.find(key);
    return it == group.end() ? std::string() : string(*it);
}

double number(const Json& group, std::string_view key) {
    const auto it = group.find(key);
    if (it == group.end()) return 0;
    return number_value(*it).value_or(0);
}

bool flag(const Json& group, std::string_view key) {
    const auto it = group.find(key);
    return it != group.end() && is_true(*it);
}

bool is_blank(const Json& value) {
    if (value.is_null()) return true;
    return value.is_string() && trim_js(value.get_ref<const std::string&>()).empty();
}

std::optional<double> parse_number(std::string_view s) {
    if (s.empty()) return 0.0;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        const auto hex = s.substr(2);
        if (hex.empty() || !std::all_of(hex.begin(), hex.end(), is_hex_digit)) return std::nullopt;
        std::uint64_t n = 0;
        const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), n, 16);
        if (r.ec != std::errc()) return std::nullopt;
        return static_cast<double>(n);
    }
    if (!decimal_form(s)) return std::nullopt;
    // from_chars takes no leading "+".
    const std::string_view digits = s.front() == '+' ? s.substr(1) : s;
    double n = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (r.ec == std::errc::result_out_of_range) {
        if (underflows(s)) return 0.0;
        return std::nullopt;
    }
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || !std::isfinite(n))
        return std::nullopt;
    return n;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_ascii_digit);
}

std::string number_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    if (v == 0) return "0";  // -0 too, as the front end writes it
    std::array<char, 64> buf{};
    const auto r =
        std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
    const std::string_view s(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
    const auto e = s.find('e');
    std::string_view mantissa = s.substr(0, e);
    std::string_view exp_text = s.substr(e + 1);
    const bool negative = mantissa.front() == '-';
    if (negative) mantissa.remove_prefix(1);
    const bool exp_negative = exp_text.front() == '-';
    if (exp_text.front() == '+' || exp_text.front() == '-') exp_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    if (exp_negative) exponent = -exponent;

    const auto dot = mantissa.find('.');
    std::string digits(mantissa.substr(0, dot));
    if (dot != std::string_view::npos) digits += mantissa.substr(dot + 1);
    // Where the decimal point falls within `digits` once the exponent is applied.
    const long point = static_cast<long>(std::min(dot, mantissa.size())) + exponent;
    std::string out;
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        const auto at = static_cast<std::size_t>(point);
        out = digits.substr(0, at) + "." + digits.substr(at);
    }
    return negative ? "-" + out : out;
}

}  // namespace local_control::params
