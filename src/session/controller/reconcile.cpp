// The controller reconcile. Members of the application state are locked one at a time and only
// briefly; no lock but the gate is held while a window is created, closed, resized, shown or
// hidden, or while the window shell is asked which windows exist (it answers on its event-loop
// thread, where commands that take the controller state run).
#include "session/controller/reconcile.hpp"

#include "foundation/logger.hpp"
#include "runtime/executor.hpp"
#include "session/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <set>

namespace controller {

std::mutex RECONCILE_GATE;

namespace {

constexpr std::string_view kScope = "controller";

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

std::vector<SessionView> session_views(app::AppState& state) {
    std::vector<SessionView> out;
    for (const auto& r : session::records_newest_first(state))
        out.push_back({r.id, r.device_id, r.connection_id, r.pid, r.started_at,
                       session::mirrors_virtual_display(r.args), r.running()});
    return out;
}

ControllerPlan plan_controllers(const std::vector<SessionView>& sessions,
                                const std::map<std::string, bool>& window_enabled,
                                const std::map<std::string, bool>& device_overrides, bool locked,
                                bool auto_show) {
    ControllerPlan plan;
    for (const auto& s : sessions) {
        if (!s.running || s.virtual_display) continue;
        DesiredController d{s.id,         s.device_id, controller_label(s.pid, s.started_at),
                            s.started_at, s.pid,       auto_show};
        if (auto o = device_overrides.find(s.device_id); o != device_overrides.end())
            d.enabled = o->second;
        else if (auto w = window_enabled.find(s.id); w != window_enabled.end())
            d.enabled = w->second;
        plan.desired.push_back(std::move(d));
    }
    for (const auto& [session_id, _] : window_enabled) {
        const bool wanted = std::any_of(plan.desired.begin(), plan.desired.end(),
                                        [&](const auto& d) { return d.session_id == session_id; });
        if (!wanted) plan.close.push_back(session_id);
    }
    for (const auto& d : plan.desired) {
        if (window_enabled.contains(d.session_id)) {
            if (locked)
                plan.hide.push_back(d.session_id);
            else if (!d.enabled)
                plan.close.push_back(d.session_id);
        } else if (d.enabled && !locked) {
            plan.create.push_back(d);
        }
    }
    return plan;
}

nlohmann::ordered_json build_runtime_state(const std::vector<SessionView>& sessions,
                                           const std::map<std::string, ControllerWindow>& windows,
                                           bool locked) {
    struct Marks {
        bool running_normal = false;
        bool window_enabled = false;
        bool running_virtual = false;
    };
    // std::map orders the ids bytewise, as the list is sorted.
    std::map<std::string, Marks> devices;
    for (const auto& s : sessions) {
        if (!s.running) continue;
        auto& m = devices[s.device_id];
        (s.virtual_display ? m.running_virtual : m.running_normal) = true;
    }
    for (const auto& [_, w] : windows) {
        auto& m = devices[w.device_id];
        if (w.enabled) m.window_enabled = true;
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [id, m] : devices) {
        nlohmann::ordered_json d;
        d["deviceId"] = id;
        d["available"] = m.running_normal;
        d["enabled"] = m.window_enabled;
        if (!m.running_normal) d["reason"] = m.running_virtual ? "virtual" : "noSession";
        list.push_back(std::move(d));
    }
    nlohmann::ordered_json j;
    j["locked"] = locked;
    j["devices"] = std::move(list);
    return j;
}

nlohmann::ordered_json runtime_state(const app::AppHandle& handle) {
    auto state = handle.state();
    if (!state) return build_runtime_state({}, {}, false);
    const auto sessions = session_views(*state);
    auto [windows, locked] = state->controller.with([](ControllerState& c) {
        return std::pair{c.windows, c.locked};
    });
    return build_runtime_state(sessions, windows, locked);
}

nlohmann::ordered_json controller_update(const config::AppConfig& config) {
    nlohmann::ordered_json j;
    j["enabled"] = config.controller.enabled;
    j["disabled"] = config.controller.disabled;
    j["dock"] = config.controller.dock;
    j["uiScale"] = config.ui.uiScale;
    j["theme"] = config.ui.theme;
    j["accent"] = config.ui.accent;
    j["language"] = config.ui.language;
    return j;
}

void reconcile(const app::AppHandle& handle) {
    std::lock_guard gate(RECONCILE_GATE);
    auto state = handle.state();
    if (!state) return;
    app::WindowShell& shell = handle.shell();

    // 2. The preferences and the window scale.
    const auto [prefs, scale] = state->config.with([](config::AppConfig& c) {
        return std::pair{c.controller, scale_factor(c.ui.uiScale)};
    });

    // 3. One snapshot of the sessions for everything below.
    const auto sessions = session_views(*state);

    // 4. Shells of connections no running session uses any more.
    std::set<std::string> connections, devices;
    for (const auto& s : sessions) {
        if (!s.running) continue;
        connections.insert(s.connection_id);
        devices.insert(s.device_id);
    }
    state->shells.retain_connections(connections);

    // 5. Overrides of devices without a running session; entries whose window is gone.
    const auto labels = shell.window_labels();
    const std::set<std::string> existing(labels.begin(), labels.end());
    state->controller.with([&](ControllerState& c) {
        std::erase_if(c.device_overrides,
                      [&](const auto& o) { return !devices.contains(o.first); });
        std::erase_if(c.windows, [&](const auto& w) {
            if (existing.contains(w.second.label)) return false;
            c.painted_labels.erase(w.second.label);
            return true;
        });
    });

    // 6. What exists now.
    const auto [window_enabled, overrides, locked] = state->controller.with([](ControllerState& c) {
        std::map<std::string, bool> enabled;
        for (const auto& [id, w] : c.windows) enabled[id] = w.enabled;
        return std::tuple{enabled, c.device_overrides, c.locked};
    });

    // 7, 8.
    const ControllerPlan plan =
        plan_controllers(sessions, window_enabled, overrides, locked, prefs.autoShow);

    // 9. Close.
    for (const auto& session_id : plan.close) {
        auto entry = state->controller.with([&](ControllerState& c) {
            std::optional<ControllerWindow> out;
            if (auto it = c.windows.find(session_id); it != c.windows.end()) {
                out = std::move(it->second);
                c.windows.erase(it);
                c.painted_labels.erase(out->label);
            }
            return out;
        });
        if (entry && shell.has_window(entry->label)) (void)shell.close_window(entry->label);
    }

    // 10. Create.
    for (const auto& d : plan.create) {
        auto r = create_controller_window(shell, d, prefs.dock, prefs.enabled.size(), scale);
        if (!r) {
            logger::warn(kScope,
                         fmt::format("创建控制器窗口失败（{}）：{}", d.session_id, r.error()));
            continue;
        }
        state->controller.with([&](ControllerState& c) {
            c.windows[d.session_id] = ControllerWindow{d.session_id,
                                                       d.device_id,
                                                       d.label,
                                                       d.started_at,
                                                       d.pid,
                                                       d.enabled,
                                                       c.painted_labels.contains(d.label)};
        });
    }

    // 11. Update size and visibility.
    const PanelSize size = controller_panel_size(prefs.dock, prefs.enabled.size(), scale);
    for (const auto& d : plan.desired) {
        auto entry = state->controller.with([&](ControllerState& c) {
            std::optional<ControllerWindow> out;
            if (auto it = c.windows.find(d.session_id); it != c.windows.end()) {
                it->second.enabled = d.enabled;
                out = it->second;
            }
            return out;
        });
        if (!entry || !shell.has_window(entry->label)) continue;
        (void)shell.set_inner_size_logical(entry->label, size.width, size.height);
        switch (visibility(contains(plan.hide, d.session_id), locked, d.enabled, entry->painted)) {
            case Visibility::Hide:
                (void)shell.hide_window(entry->label);
                break;
            case Visibility::Show:
                (void)shell.show_window(entry->label);
                break;
            case Visibility::Keep:
                break;
        }
    }

    // 12, 13. The state, then the appearance while the configuration is held, so that no save
    // falls between reading the values and sending them.
    (void)shell.emit_all("controller-state", runtime_state(handle));
    state->config.with([&](config::AppConfig& c) {
        (void)shell.emit_all("controller:update", controller_update(c));
    });
}

void request_reconcile(const app::AppHandle& handle) {
    runtime::instance().spawn_blocking([handle] {
        try {
            reconcile(handle);
        } catch (const std::exception& e) {
            logger::warn(kScope, fmt::format("控制器协调失败：{}", e.what()));
        }
    });
}

}  // namespace controller
