#pragma once
// The configuration file: where it lives, loading it once at start-up and writing it whole.
//
// config.json holds the access-lock hash and salt, so it is written owner-only (0600) and a data
// folder created by the first save is owner-only (0700).
//
// A file that failed to load is never lost: the first save after a failed load moves it aside to
// "config.json.unreadable-{ms}" (logged) before writing the new content.
#include "foundation/config_records.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace config {

// Loads and normalises the file. A missing file is created with the factory configuration. A
// file that exists but cannot be read or parsed (or whose metadata cannot be read) is left as it
// is and the error text returned; it is moved aside by the first later save to the same path.
std::expected<AppConfig, std::string> load_config_from(const std::filesystem::path& path);

// Writes `cfg` in the file's written form through an owner-only atomic write.
std::expected<void, std::string> save_config_to(const std::filesystem::path& path,
                                                const AppConfig& cfg);

// Where the unreadable file at `path` would be moved: "{name}.unreadable-{ms}" beside it.
std::filesystem::path unreadable_path(const std::filesystem::path& path, std::uint64_t unix_ms);

}  // namespace config
