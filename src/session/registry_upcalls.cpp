#include "session/registry_upcalls.hpp"

#include "context/handle.hpp"
#include "session/controller/reconcile.hpp"
#include "session/launch.hpp"
#include "session/registry.hpp"
#include "session/relink.hpp"

namespace session {

app::Upcalls registry_upcalls() {
    app::Upcalls u;
    u.session_records = [](app::AppState& s) { return records(s); };
    u.active_records = [](app::AppState& s, const std::string& id) {
        return active_records(s, id);
    };
    u.active_ids = [](app::AppState& s) { return active_ids(s); };
    u.record_exit = [](const SessionRecord& r, std::int32_t code) { record_exit(r, code); };
    u.publish_sessions = [](const app::AppHandle& h) {
        if (auto state = h.state()) publish_sessions(h, session_infos(*state));
    };
    u.stop_sessions_of_device = [](const app::AppHandle& h, const std::string& id) {
        return stop_sessions_of_device(h, id);
    };
    u.find_device = [](app::AppState& s, const std::string& id) { return find_device(s, id); };
    u.ensure_wireless_link = [](const app::AppHandle& h, const config::Device& d) {
        return ensure_wireless_link(h, d);
    };
    u.session_infos = [](app::AppState& s) { return session_infos(s); };
    u.start_session = [](const app::AppHandle& h, const config::Device& d,
                         std::vector<std::string> args, bool allow_extra) {
        return start_session(h, d, std::move(args), allow_extra);
    };
    u.request_reconcile = [](const app::AppHandle& h) { controller::request_reconcile(h); };
    return u;
}

}  // namespace session
