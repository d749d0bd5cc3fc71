#pragma once
// A running application for the launch tests: the recording fake shell, the real session
// registry behind the handle's upcalls, a scrcpy folder with the fake adb and scrcpy, the fake adb
// server for adb's live device list, and fast runner seconds.
#include "context/handle.hpp"
#include "device/timing.hpp"
#include "device/wireless/timing.hpp"
#include "session/registry.hpp"
#include "session/registry_upcalls.hpp"
#include "support/devices.hpp"
#include "support/fake_adb_server.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace launch_tests {

using nlohmann::json;

class LaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scrcpy_dir = temp.path() / "scrcpy";
        std::filesystem::create_directories(scrcpy_dir);
        tests::install_fake_tools(scrcpy_dir);
        auto t = device::Timing{};
        t.runner_second = std::chrono::milliseconds(200);
        t.runner_poll = std::chrono::milliseconds(5);
        t.reconnect_delays = {std::chrono::milliseconds(5), std::chrono::milliseconds(5),
                              std::chrono::milliseconds(5), std::chrono::milliseconds(5)};
        device::set_timing(t);
        // A re-link's port look-up gives up at once: no test here announces a new port.
        auto w = wireless::Timing{};
        w.relink_port_window = std::chrono::milliseconds(20);
        w.mdns_pause = std::chrono::milliseconds(1);
        wireless::set_timing(w);
        shell = std::make_shared<tests::FakeShell>(temp.path() / "data");
        handle = app::AppHandle(shell);
        handle.set_upcalls(session::registry_upcalls());
        auto cfg = config::AppConfig::fresh();
        cfg.scrcpyDir = scrcpy_dir.string();
        state = std::make_shared<app::AppState>(cfg);
        handle.register_state(state);
    }
    void TearDown() override {
        // Whatever a test left running ends with it.
        for (const auto& r : session::records(*state))
            if (r.running()) (void)session::stop_child(r, std::chrono::milliseconds(100));
        device::set_timing({});
        wireless::set_timing({});
    }

    void set_devices(std::vector<config::Device> devices) {
        auto cfg = state->config.lock();
        cfg->devices = std::move(devices);
        cfg->deviceList.manualOrder.clear();
        for (const auto& d : cfg->devices) cfg->deviceList.manualOrder.push_back(d.id);
    }
    // What the last probe saw ready, and what adb lists now.
    void set_ready(const std::set<std::string>& ready) {
        state->adb_probe.lock()->ready = ready;
        std::string list;
        for (const auto& s : ready) list += s + "\tdevice\n";
        adb.server().set_devices(list);
    }
    void write_scenario(const json& scenario) { tests::write_fake_scenario(scrcpy_dir, scenario); }
    std::vector<json> runs_of(const std::string& tool) {
        std::vector<json> out;
        for (auto& r : tests::fake_tool_runs(scrcpy_dir))
            if (r["tool"] == tool) out.push_back(std::move(r));
        return out;
    }
    // The runs of `tool` once there are `n` (scrcpy logs its run a moment after the launch
    // returned).
    std::vector<json> wait_runs(const std::string& tool, std::size_t n) {
        EXPECT_TRUE(
            tests::eventually([&] { return runs_of(tool).size() >= n; }, std::chrono::seconds(10)))
            << tool << " did not run";
        return runs_of(tool);
    }
    // A running record of `device_id` on `connection_id` without a child.
    session::SessionRecord add_running(const std::string& device_id,
                                       const std::string& connection_id) {
        session::SessionRecord r;
        r.device_id = device_id;
        r.alias = device_id;
        r.connection_id = connection_id;
        r.started_at = 1;
        r.id = device_id + "#1@1";
        session::insert_record(*state, r);
        return r;
    }
    std::vector<std::string> log_of(const session::SessionRecord& r) {
        std::lock_guard lk(r.log->mu);
        return r.log->lines;
    }

    // Windows are placed whatever desktop runs the tests.
    tests::ScopedEnv no_session_type{"XDG_SESSION_TYPE", nullptr};
    tests::ScopedEnv no_wayland{"WAYLAND_DISPLAY", nullptr};
    tests::TempDir temp{"launch"};
    std::filesystem::path scrcpy_dir;
    tests::AdbServerSocket adb;
    std::shared_ptr<tests::FakeShell> shell;
    app::AppHandle handle;
    std::shared_ptr<app::AppState> state;
};

}  // namespace launch_tests
