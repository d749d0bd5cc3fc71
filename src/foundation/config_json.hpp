#pragma once
// The configuration schema: the records of config.json read from and written to JSON.
//
// Reading: strict keys fail the whole read, lenient keys fall back to a usable value; records
// are read from objects or from arrays in field order; unknown keys are skipped; a known key
// that occurs twice fails. Failure texts are those of the JSON reader the configuration format
// was defined with ("missing field `devices`", "invalid type: null, expected a string", ...);
// text input adds " at line {} column {}". Nesting of 128 arrays and objects reads; deeper fails
// with "recursion limit exceeded", for text and parsed values alike (see json_reader.hpp).
//
// Writing: keys in field order; absent optional values as null except externalControl.lastPort,
// which is left out; every device carries its computed connectionId. The text writers
// (dump_pretty, dump_compact) are json_writer's and come with this header.
#include "foundation/config_records.hpp"
#include "foundation/json_writer.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace config {

// The configuration file's text: exactly one AppConfig, white space only after it. Not normalised.
// Text that is not valid UTF-8 fails as a whole with "stream did not contain valid UTF-8" (no
// position), before any JSON is read.
std::expected<AppConfig, std::string> read_config_text(std::string_view text);
// A parsed JSON value (for example the `config` argument of save_config). Not normalised.
std::expected<AppConfig, std::string> read_config_value(const nlohmann::json& value);
std::expected<AppConfig, std::string> read_config_value(const nlohmann::ordered_json& value);
// One config::Device from a parsed JSON value (the `device` argument of add_device).
std::expected<Device, std::string> read_device_value(const nlohmann::json& value);

// Lenient field readers: map any JSON value without failing.
bool deserialize_lossy_bool(const JsonValue& v);
std::optional<std::uint16_t> deserialize_lossy_port(const JsonValue& v);
std::optional<std::string> deserialize_optional_font(const JsonValue& v);
std::string deserialize_controller_dock(const JsonValue& v);
std::string deserialize_tray_icon_style(const JsonValue& v);
std::vector<std::string> deserialize_controller_buttons(const JsonValue& v);
DevicePageControls deserialize_device_page_controls(const JsonValue& v);
Access access_from_value(const JsonValue& v);  // normalised
std::map<std::string, AppParamEntry> app_params_from_value(const JsonValue& v);

// The written form of the records.
JsonValue to_json(const Device& d);
JsonValue to_json(const AppConfig& cfg);

// The exact bytes of config.json for `cfg`.
std::string config_file_bytes(const AppConfig& cfg);

}  // namespace config
