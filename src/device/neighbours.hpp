#pragma once
// The calls the device status code makes into other subsystems (the scrcpy folder, the
// configuration file, the session registry, the controller, the log), gathered behind one seam.
// The defaults call the real functions; tests replace single entries (a configuration writer that
// fails, a scrcpy folder in a temporary directory).
#include "app/handle.hpp"
#include "session/session_types.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace device {

struct Neighbours {
    // The scrcpy folder in use, or its error text.
    std::function<std::expected<std::filesystem::path, std::string>(const app::AppHandle&)>
        scrcpy_dir;
    // The configuration file's path, or the error text of the data root.
    std::function<std::expected<std::filesystem::path, std::string>(const app::AppHandle&)>
        config_path;
    // Writes the whole configuration to the path.
    std::function<std::expected<void, std::string>(const std::filesystem::path&,
                                                   const config::AppConfig&)>
        save_config_to;
    std::function<std::vector<session::SessionRecord>(app::AppState&)> session_records;
    std::function<std::set<std::string>(app::AppState&)> active_ids;
    std::function<void(const session::SessionRecord&, std::int32_t)> record_exit;
    // session::session_infos then session::publish_sessions.
    std::function<void(const app::AppHandle&)> publish_sessions;
    std::function<void(const app::AppHandle&)> request_reconcile;
    std::function<void(std::string_view scope, std::string message)> log_info;
    std::function<void(std::string_view scope, std::string message)> log_warn;
};

// The production wiring.
Neighbours default_neighbours();
// The wiring in force (a copy; cheap enough for the status code's call rates).
Neighbours neighbours();
void set_neighbours(Neighbours n);

}  // namespace device
