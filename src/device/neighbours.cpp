// Production wiring of the device module's calls into other subsystems.
#include "device/neighbours.hpp"

#include "foundation/config_file.hpp"
#include "foundation/logger.hpp"
#include "session/commands.hpp"
#include "session/controller/reconcile.hpp"
#include "session/registry.hpp"

#include <mutex>

namespace device {

namespace {

std::mutex g_mu;
std::optional<Neighbours> g_current;

}  // namespace

Neighbours default_neighbours() {
    Neighbours n;
    n.scrcpy_dir = [](const app::AppHandle& h) { return scrcpy::scrcpy_dir(h); };
    n.config_path = [](const app::AppHandle& h) { return config::config_path(h); };
    n.save_config_to = [](const std::filesystem::path& p, const config::AppConfig& cfg) {
        return config::save_config_to(p, cfg);
    };
    n.session_records = [](app::AppState& s) { return session::records(s); };
    n.active_ids = [](app::AppState& s) { return session::active_ids(s); };
    n.record_exit = [](const session::SessionRecord& r, std::int32_t code) {
        session::record_exit(r, code);
    };
    n.publish_sessions = [](const app::AppHandle& h) {
        auto state = h.state();
        if (!state) return;
        session::publish_sessions(h, session::session_infos(*state));
    };
    n.request_reconcile = [](const app::AppHandle& h) { controller::request_reconcile(h); };
    n.log_info = [](std::string_view scope, std::string msg) { logger::info(scope, msg); };
    n.log_warn = [](std::string_view scope, std::string msg) { logger::warn(scope, msg); };
    return n;
}

Neighbours neighbours() {
    std::lock_guard lk(g_mu);
    if (!g_current) g_current = default_neighbours();
    return *g_current;
}

void set_neighbours(Neighbours n) {
    std::lock_guard lk(g_mu);
    g_current = std::move(n);
}

}  // namespace device
