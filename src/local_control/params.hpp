#pragma once
// The scrcpy argument list of a connect requested over the local control interface, built from
// the saved parameters: the configuration's `defaults` and the device's enabled override, merged
// over the built-in defaults, checked, and turned into arguments.
//
// This is the back end's twin of the front end's parameter model and argument composer
// (frontend/src/shared/params): the same groups, conversions, argument texts and rule order, so a
// device connected from another program gets the command line the main window would give it.
// Both sides run the case table tests/fixtures/composer_cases.json; change them together.
//
// Everything here is pure computation on JSON values; nothing changes its inputs unless the name
// says so ("migrate_*" change their argument in place).
#include "foundation/config_records.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace local_control::params {

using Json = config::JsonValue;
// Dotted parameter names ("video.maxSize").
using KeySet = std::set<std::string, std::less<>>;

// One produced argument and the dotted name of the parameter that produced it.
struct ArgEntry {
    std::string key;
    std::string text;

    bool operator==(const ArgEntry&) const = default;
};

// ---- parameter objects ----

// The built-in parameter object: eight groups, 66 keys, groups in the order video, source,
// audio, control, record, window, apps, advanced.
Json builtin_defaults();

// Old positive toggles become their inverted keys (control.clipboard -> clipboardOff,
// window.aspectLock -> aspectLockOff, advanced.cleanup -> cleanupOff): an old false gives true,
// any other old value false. A group that already has the new key is left alone.
void migrate_toggle_keys(Json& params);
// control.keyboard / mouse "uhid" -> "sdk", control.gamepad "uhid" -> "disabled".
void migrate_input_modes(Json& params);

// A copy of `base` (an empty object when it is none) with every object group of `overlay` copied
// over it key by key; a non-object overlay or overlay group changes nothing.
Json merge_params(const Json& base, const Json& overlay);

// The parameters of one device and the dotted names its enabled override sets.
struct DeviceParams {
    Json params;
    KeySet device_keys;
};
// Built-in defaults, then the migrated global defaults, then the migrated values of the device's
// override when it is enabled. The caller holds the configuration for the length of the call.
DeviceParams effective_params(const config::AppConfig& cfg, const std::string& device_id);

// The dotted names whose value fails its check (numeric ranges, formatted texts, choices). A
// parameter missing from `params` is never invalid.
KeySet invalid_keys(const Json& params);

// The argument texts in rule order, duplicates of the device's own options removed.
std::vector<std::string> build_args(const Json& params, const KeySet& invalid,
                                    const KeySet& device_keys);

// effective_params, invalid_keys and build_args in one: what a connect hands to scrcpy.
std::vector<std::string> device_args(const config::AppConfig& cfg, const std::string& device_id);

// ---- value helpers (the front end's conversions) ----

// The group object, or an empty object when it is missing or not an object.
const Json& group(const Json& params, std::string_view name);
// null -> "", booleans -> "true"/"false", numbers -> number_text, texts trimmed (trim_js),
// arrays -> the elements' string joined by ",", objects -> "[object Object]".
std::string string(const Json& value);
// Without leading and trailing Unicode White_Space and U+FEFF.
std::string trim_js(std::string_view s);
// A key of a group as text; "" when missing.
std::string text(const Json& group, std::string_view key);
// A key of a group as a number; 0 when missing or unparsable.
double number(const Json& group, std::string_view key);
// True only for JSON true.
bool flag(const Json& group, std::string_view key);
// null, or a text that is empty once trimmed.
bool is_blank(const Json& value);
// "" -> 0; "0x…" -> hexadecimal digits of an unsigned 64-bit number; otherwise a decimal number
// (sign, fraction, exponent). None when the text is no number or the value is not finite.
std::optional<double> parse_number(std::string_view s);
// Non-empty and ASCII digits only.
bool all_digits(std::string_view s);
// Shortest round-trip decimal digits, never in exponent form (scrcpy's option parsers reject
// "1e-07"): 8 -> "8", 1.5 -> "1.5", 1.25e-7 -> "0.000000125", 1e21 -> "1000000000000000000000".
std::string number_text(double v);

// ---- the argument builder's pieces ----

// Whether a dotted name is in the invalid set.
bool bad(const KeySet& invalid, std::string_view key);
// The dotted name of a key of a group.
std::string field(std::string_view group, std::string_view key);
void push(std::vector<ArgEntry>& out, std::string key, std::string text);
// The option an argument text names: the first word of the trimmed text up to its "=", when it
// starts with one or two dashes and a letter; "-b" and "-m" as "--video-bit-rate" and
// "--max-size". None for a value such as "800" or "-1".
std::optional<std::string> flag_of(std::string_view arg);
// The tokens of the custom argument text: white space separates, quotes join and are dropped,
// "" is an empty token.
std::vector<std::string> custom_tokens(std::string_view s);
// The entry list before duplicate removal.
std::vector<ArgEntry> build_entries(const Json& params, const KeySet& invalid);
// Options the device's override produced win: every other entry naming the same option goes
// (with a custom option's separate value token). An empty key set keeps every entry.
std::vector<std::string> dedupe_args(const std::vector<ArgEntry>& entries,
                                     const KeySet& device_keys);

}  // namespace local_control::params
