#pragma once
// Shared set-up of the device tests: an application handle over the recording fake shell, a
// fresh temporary folder, a scrcpy folder holding the fake adb/scrcpy scripts, captured log
// lines, and a fake adb server reached through ADB_SERVER_SOCKET.
#include "context/handle.hpp"
#include "device/timing.hpp"
#include "support/fake_adb_server.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace device_tests {

using LogLine = tests::LogLine;

// Sets (or with nullptr removes) an environment variable for the lifetime of the object.
using tests::ScopedEnv;

class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Fast timings: 20 ms ticks and read time-outs, short deadlines and back-off.
    static device::Timing fast_timing();

    // Starts the fake adb server and points ADB_SERVER_SOCKET at it.
    tests::FakeAdbServer& server();
    // Writes the scenario for the fake tools of the scrcpy folder.
    void write_scenario(const nlohmann::json& scenario);
    // Runs of the fake tools so far (one JSON object per run).
    std::vector<nlohmann::json> tool_runs();
    std::vector<LogLine> logs();
    std::vector<tests::EmittedEvent> status_events() {
        return shell_->events_named("device-status");
    }
    void set_devices(std::vector<config::Device> devices);

    static config::Device usb(std::string id, std::string alias, std::string serial);
    static config::Device wifi(std::string id, std::string alias, std::string ip,
                               std::uint16_t port);

    std::unique_ptr<tests::TempDir> temp_;
    std::filesystem::path dir_;         // fresh per test
    std::filesystem::path scrcpy_dir_;  // dir_/scrcpy with fake adb and scrcpy
    std::shared_ptr<tests::FakeShell> shell_;
    std::shared_ptr<app::AppState> state_;
    app::AppHandle handle_;
    app::Upcalls upcalls_;  // as installed; tests change and re-install
    std::unique_ptr<tests::AdbServerSocket> adb_;
    std::unique_ptr<tests::LogMark> log_mark_;

    void install_upcalls() { handle_.set_upcalls(upcalls_); }
};

}  // namespace device_tests
