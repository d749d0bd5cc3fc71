#pragma once
// The two configuration commands of the front end.
//
// get_config: the whole configuration as JSON (the written form of the file, compact).
// save_config: stores the sections the front end owns and keeps the back end's own sections
// (schemaVersion, scrcpyDir, devices, deviceList, channels, window, externalControl.lastPort);
// afterwards applies the log retention, starts or stops the local control service to match
// externalControl.orvoEnabled and requests a controller reconcile.
#include "context/handle.hpp"
#include "foundation/config_records.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace config {

// Fails only when the application state is not registered yet.
std::expected<nlohmann::json, std::string> get_config_command(const app::AppHandle& handle);

// The same reply as exact compact text, keys in the written order (nlohmann::json sorts keys).
std::expected<std::string, std::string> get_config_text(const app::AppHandle& handle);

// `config` is the command's `config` argument. An argument that does not read as an AppConfig
// fails with "invalid args `config` for command `save_config`: {}" before anything happens; a
// failed write fails with the write's error text. Blocks on the write gate and the blocking
// pool: call it from an async command task, never from the event-loop thread.
std::expected<void, std::string> save_config_command(const app::AppHandle& handle,
                                                     const nlohmann::json& config);

// The sections of `incoming` that the front end owns, merged into `base` as save_config stores
// them (overrides filtered against base's devices; appParams, tray, access and controller
// normalised).
AppConfig merge_front_end_sections(const AppConfig& base, const AppConfig& incoming);

}  // namespace config
