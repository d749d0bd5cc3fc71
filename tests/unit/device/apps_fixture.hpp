#pragma once
// A running application for the app-listing tests: the recording fake shell, the shared state
// with a scrcpy folder holding the fake adb and scrcpy programs, a private temporary folder
// (TMPDIR) where the listing's output files appear, fast timings, and the process log read back
// from its files.
#include "context/handle.hpp"
#include "context/state.hpp"
#include "support/fake_adb_server.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace apps_tests {

// Sets (or with nullptr removes) an environment variable for the lifetime of the object.
using tests::ScopedEnv;

config::Device usb(std::string id, std::string alias, std::string serial);
config::Device wifi(std::string id, std::string alias, std::string ip, std::uint16_t port);

class AppsTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the fake adb server (loopback) and points ADB_SERVER_SOCKET at it.
    tests::FakeAdbServer& server();
    void write_scenario(const nlohmann::json& scenario);
    // Runs of the fake tools so far, one JSON object each.
    std::vector<nlohmann::json> tool_runs();
    std::vector<nlohmann::json> runs_of(const std::string& tool);
    // Names of the entries left in the private temporary folder.
    std::vector<std::string> temp_entries();
    // Log lines written since the test began.
    std::vector<std::string> new_log_lines();

    void set_devices(std::vector<config::Device> devices);
    // Marks the connection ids adb reported ready at the last probe (absent: never probed).
    void set_probe_ready(std::optional<std::vector<std::string>> ready);
    // A running session of `device_id` started through `connection_id`.
    void add_session(const std::string& device_id, const std::string& connection_id,
                     std::uint64_t started_at);

    std::unique_ptr<tests::TempDir> temp_;
    std::filesystem::path root_;
    std::filesystem::path scrcpy_dir_;
    std::filesystem::path tmp_;
    std::shared_ptr<tests::FakeShell> shell_;
    std::shared_ptr<app::AppState> state_;
    app::AppHandle handle_;
    std::unique_ptr<ScopedEnv> tmpdir_env_;
    std::unique_ptr<tests::AdbServerSocket> adb_;
    std::unique_ptr<tests::LogMark> log_mark_;
};

}  // namespace apps_tests
