#include "apps_fixture.hpp"

#include "device/apps.hpp"
#include "device/timing.hpp"
#include "foundation/logger.hpp"
#include "support/devices.hpp"
#include "support/fake_sessions.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>

namespace apps_tests {

namespace fs = std::filesystem;

void AppsTest::SetUp() {
    temp_ = std::make_unique<tests::TempDir>("apps");
    root_ = temp_->path();
    scrcpy_dir_ = root_ / "scrcpy";
    tmp_ = root_ / "tmp";
    fs::create_directories(scrcpy_dir_);
    fs::create_directories(tmp_);
    tests::install_fake_tools(scrcpy_dir_);

    device::Timing dt;
    dt.reconnect_delays = {std::chrono::milliseconds(5), std::chrono::milliseconds(5),
                           std::chrono::milliseconds(5), std::chrono::milliseconds(5)};
    dt.runner_poll = std::chrono::milliseconds(5);
    device::set_timing(dt);
    // 60 "seconds" of 100 ms: a listing times out after 6 s, room enough for the fake scrcpy on
    // a loaded machine. The time-out's own test shrinks it further.
    apps::set_timing({std::chrono::milliseconds(100), std::chrono::milliseconds(2)});

    shell_ = std::make_shared<tests::FakeShell>(root_ / "data");
    auto cfg = config::AppConfig::fresh();
    cfg.scrcpyDir = scrcpy_dir_.string();
    state_ = std::make_shared<app::AppState>(cfg);
    handle_ = app::AppHandle(shell_);
    handle_.register_state(state_);
    handle_.set_upcalls(tests::fake_session_upcalls());

    // Marked before TMPDIR moves: the process log's folder is made on first use.
    log_mark_ = std::make_unique<tests::LogMark>();
    tmpdir_env_ = std::make_unique<ScopedEnv>("TMPDIR", tmp_.c_str());
    adb_ = std::make_unique<tests::AdbServerSocket>();
}

void AppsTest::TearDown() {
    adb_.reset();
    tmpdir_env_.reset();
    apps::set_timing({});
    device::set_timing({});
    temp_.reset();
}

tests::FakeAdbServer& AppsTest::server() {
    return adb_->server();
}

void AppsTest::write_scenario(const nlohmann::json& scenario) {
    tests::write_fake_scenario(scrcpy_dir_, scenario);
}

std::vector<nlohmann::json> AppsTest::tool_runs() {
    return tests::fake_tool_runs(scrcpy_dir_);
}

std::vector<nlohmann::json> AppsTest::runs_of(const std::string& tool) {
    std::vector<nlohmann::json> out;
    for (auto& r : tool_runs())
        if (r["tool"] == tool) out.push_back(std::move(r));
    return out;
}

std::vector<std::string> AppsTest::temp_entries() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp_, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> AppsTest::new_log_lines() {
    return log_mark_->since();
}

void AppsTest::set_devices(std::vector<config::Device> devices) {
    auto cfg = state_->config.lock();
    cfg->devices = std::move(devices);
    cfg->deviceList.manualOrder.clear();
    for (const auto& d : cfg->devices) cfg->deviceList.manualOrder.push_back(d.id);
}

void AppsTest::set_probe_ready(std::optional<std::vector<std::string>> ready) {
    auto probe = state_->adb_probe.lock();
    if (ready)
        probe->ready = std::set<std::string>(ready->begin(), ready->end());
    else
        probe->ready.reset();
}

void AppsTest::add_session(const std::string& device_id, const std::string& connection_id,
                           std::uint64_t started_at) {
    session::SessionRecord r;
    r.id = device_id + "#" + std::to_string(started_at);
    r.device_id = device_id;
    r.alias = device_id;
    r.connection_id = connection_id;
    r.started_at = started_at;
    state_->sessions.lock()->emplace(r.id, r);
}

config::Device usb(std::string id, std::string alias, std::string serial) {
    return tests::usb_device(std::move(id), std::move(alias), std::move(serial));
}

config::Device wifi(std::string id, std::string alias, std::string ip, std::uint16_t port) {
    return tests::wifi_device(std::move(id), std::move(alias), std::move(ip), port);
}

}  // namespace apps_tests
