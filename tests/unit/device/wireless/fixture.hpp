#pragma once
// A running application for command tests: a recording fake shell with its own data folder, the
// shared state on a factory configuration, and scripted outside calls that record what the
// commands asked for.
#include "context/handle.hpp"
#include "context/state.hpp"
#include "device/wireless/ops.hpp"
#include "device/wireless/timing.hpp"
#include "foundation/config_file.hpp"
#include "foundation/fs_atomic.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace wltest {

namespace fs = std::filesystem;

struct Recorder {
    std::mutex mu;
    std::vector<std::string> calls;  // follow-ups and adb calls, in order
    tests::LogMark log_mark;         // lines logged since the test began

    void call(std::string c) {
        std::lock_guard lk(mu);
        calls.push_back(std::move(c));
    }
    std::vector<std::string> take_calls() {
        std::lock_guard lk(mu);
        return std::exchange(calls, {});
    }
    // "INFO device: text".
    std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        for (const auto& l : log_mark.lines())
            out.push_back(l.level + " " + l.scope + ": " + l.message);
        return out;
    }
};

inline config::Device make_device(std::string id, std::string kind, std::string ip,
                                  std::uint16_t port, std::string serial = "",
                                  std::string alias = "") {
    config::Device d;
    d.id = std::move(id);
    d.alias = alias.empty() ? d.id : std::move(alias);
    d.kind = std::move(kind);
    d.ip = std::move(ip);
    d.port = port;
    d.serial = std::move(serial);
    return d;
}

class AppFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        temp = std::make_unique<tests::TempDir>("wireless");
        root = temp->path();
        shell = std::make_shared<tests::FakeShell>(root);
        handle = app::AppHandle(shell);
        state = std::make_shared<app::AppState>(config::AppConfig::fresh());
        handle.register_state(state);

        wireless::Timing t;
        t.mdns_pause = std::chrono::milliseconds(1);
        t.scan_window = std::chrono::milliseconds(100);
        t.pairing_window = std::chrono::milliseconds(100);
        t.pair_resolve_window = std::chrono::milliseconds(100);
        wireless::set_timing(t);

        ops = wireless::default_ops();
        ops.refresh_probe = [this](const app::AppHandle&) { rec.call("refresh_probe"); };
        ops.publish_status = [this](const app::AppHandle&) { rec.call("publish_status"); };
        upcalls.publish_sessions = [this](const app::AppHandle&) { rec.call("publish_sessions"); };
        upcalls.stop_sessions_of_device =
            [this](const app::AppHandle&,
                   const std::string& id) -> std::expected<bool, std::string> {
            rec.call("stop:" + id);
            if (stop_error) return std::unexpected(*stop_error);
            return stop_stopped;
        };
        handle.set_upcalls(upcalls);
        ops.live_devices =
            [this](const app::AppHandle&) -> std::expected<std::set<std::string>, std::string> {
            rec.call("live_devices");
            if (live_error) return std::unexpected(*live_error);
            return live;
        };
        ops.connect_link =
            [this](const fs::path& dir,
                   const std::string& target) -> std::expected<std::string, std::string> {
            rec.call("connect:" + target);
            EXPECT_EQ(dir, scrcpy);
            auto it = connect_results.find(target);
            if (it != connect_results.end()) return it->second;
            return std::string("connected to " + target);
        };
        ops.environment_dir =
            [this](const app::AppHandle&) -> std::expected<fs::path, ui_message::UserError> {
            rec.call("environment_dir");
            if (env_error) return std::unexpected(*env_error);
            return scrcpy;
        };
        ops.mdns_query = [this](const app::AppHandle&) -> wireless::MdnsResult {
            rec.call("mdns");
            std::lock_guard lk(mdns_mu);
            ++mdns_calls;
            if (mdns_script.empty()) return std::unexpected(std::string("no script"));
            auto r = mdns_script.front();
            if (mdns_script.size() > 1) mdns_script.pop_front();
            return r;
        };
        ops.run_captured = [this](
                               const fs::path& program, const std::vector<std::string>& args,
                               std::uint32_t timeout) -> std::expected<std::string, std::string> {
            std::string line = program.string();
            for (const auto& a : args) line += " [" + a + "]";
            line += " t=" + std::to_string(timeout);
            rec.call("run:" + line);
            if (!args.empty() && args[0] == "pair") return pair_result;
            return model_result;
        };
        wireless::set_ops(ops);
    }

    void TearDown() override {
        wireless::reset_ops();
        wireless::set_timing({});
        fs_atomic::set_fault_hook({});
        temp.reset();
    }

    // Puts devices straight into memory and writes the file, as a loaded configuration would be.
    void seed(std::vector<config::Device> devices, std::uint64_t revision = 0) {
        auto cfg = config::AppConfig::fresh();
        cfg.devices = std::move(devices);
        cfg.deviceList.revision = revision;
        cfg.normalize();
        *state->config.lock() = cfg;
        ASSERT_TRUE(config::save_config_to(config_file(), cfg));
    }
    void reinstall_ops() { wireless::set_ops(ops); }

    fs::path config_file() const { return root / "Panelwright2" / "config.json"; }
    std::string file_bytes() const {
        std::ifstream in(config_file(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    config::AppConfig memory() { return state->config.copy(); }
    // Makes every configuration write fail at the temporary file.
    void fail_writes() {
        fs_atomic::set_fault_hook([](fs_atomic::Step step, const fs::path&) -> std::optional<int> {
            if (step == fs_atomic::Step::CreateTemp) return EACCES;
            return std::nullopt;
        });
    }

    std::unique_ptr<tests::TempDir> temp;
    fs::path root;
    fs::path scrcpy = "/opt/fake-scrcpy";
    std::shared_ptr<tests::FakeShell> shell;
    app::AppHandle handle;
    std::shared_ptr<app::AppState> state;
    wireless::Ops ops;
    app::Upcalls upcalls;
    Recorder rec;

    std::optional<std::string> stop_error;
    bool stop_stopped = false;
    std::set<std::string> live;
    std::optional<std::string> live_error;
    std::map<std::string, std::expected<std::string, std::string>> connect_results;
    std::optional<ui_message::UserError> env_error;
    std::mutex mdns_mu;
    std::deque<wireless::MdnsResult> mdns_script;
    int mdns_calls = 0;
    std::expected<std::string, std::string> pair_result =
        std::string("Successfully paired to 10.0.0.2:40000");
    std::expected<std::string, std::string> model_result = std::string("Pixel 8\n");
};

}  // namespace wltest
