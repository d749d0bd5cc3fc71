#pragma once
// An application over the recording fake shell for the controller tests: session records put
// straight into the registry (no scrcpy child), the controller state at hand, and the events and
// windows the reconcile leaves behind.
#include "context/handle.hpp"
#include "session/controller/reconcile.hpp"
#include "session/controller/windows.hpp"
#include "session/registry.hpp"
#include "support/fake_shell.hpp"
#include "support/handle_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace controller_tests {

class ControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto f = tests::make_fixture(temp.path() / "data");
        shell = f.shell;
        handle = f.handle;
        state = handle.state();
    }

    // A running session record without a child; a virtual-display one asks scrcpy for a new
    // display.
    session::SessionRecord add_session(const std::string& id, const std::string& device_id,
                                       const std::string& connection_id, std::uint32_t pid,
                                       std::uint64_t started_at, bool virtual_display = false) {
        session::SessionRecord r;
        r.id = id;
        r.device_id = device_id;
        r.alias = device_id;
        r.connection_id = connection_id;
        r.pid = pid;
        r.started_at = started_at;
        r.args = {"--max-size=1024"};
        if (virtual_display) r.args.push_back("--new-display=1920x1080");
        session::insert_record(*state, r);
        return r;
    }

    // Records the session's end, as the housekeeping would.
    void end_session(const std::string& id) {
        auto r = session::find_record(*state, id);
        ASSERT_TRUE(r) << id;
        session::record_exit(*r, 0);
    }

    controller::ControllerState controller_state() { return state->controller.copy(); }

    void set_auto_show(bool on) { state->config.lock()->controller.autoShow = on; }

    bool visible(const std::string& label) {
        auto v = shell->is_visible(label);
        return v && *v;
    }

    // Labels of the controller windows that exist in the shell.
    std::vector<std::string> controller_labels() {
        std::vector<std::string> out;
        for (auto& l : shell->window_labels())
            if (l.starts_with("controller-")) out.push_back(l);
        return out;
    }

    // Calls made to the shell that start with `prefix`.
    std::vector<std::string> calls_starting(const std::string& prefix) {
        std::vector<std::string> out;
        for (auto& c : shell->calls())
            if (c.starts_with(prefix)) out.push_back(c);
        return out;
    }

    // The payload of the last "controller-state" as sent (members in their order).
    std::string last_state() {
        auto e = shell->events_named("controller-state");
        return e.empty() ? std::string("none") : e.back().ordered.dump();
    }

    tests::TempDir temp{"controller"};
    std::shared_ptr<tests::FakeShell> shell;
    app::AppHandle handle;
    std::shared_ptr<app::AppState> state;
};

}  // namespace controller_tests
