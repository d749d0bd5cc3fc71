#pragma once
// The JSON text writers of the configuration file, byte for byte: keys in the value's own order,
// floats in their shortest round-trip form (text::format_float), integers as such, strings with
// only `"`, `\` and the C0 controls escaped (\b \f \n \r \t, the rest as \u00XX) and every other
// character written as UTF-8. Text that is not valid UTF-8 is written with U+FFFD in place of
// each broken sequence, so what is written always reads back; of object members whose keys are
// then written alike, only the first is written, so no key is written twice and the text reads
// back to the same text.
#include <nlohmann/json.hpp>

#include <string>

namespace config {

// Two-space indentation, "key": value, empty containers as [] and {}, no line feed at the end.
std::string dump_pretty(const nlohmann::ordered_json& value);
// No white space at all.
std::string dump_compact(const nlohmann::ordered_json& value);

}  // namespace config
