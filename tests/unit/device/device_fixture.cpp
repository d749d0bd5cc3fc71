#include "device_fixture.hpp"

#include "support/devices.hpp"
#include "support/fake_sessions.hpp"

namespace device_tests {

device::Timing DeviceTest::fast_timing() {
    using ms = std::chrono::milliseconds;
    device::Timing t;
    t.tick = ms{20};
    t.backoff = {ms{40}, ms{80}, ms{160}, ms{320}, ms{640}};
    t.read_timeout = ms{20};
    t.status_deadline = ms{300};
    t.frame_deadline = ms{300};
    t.reconnect_delays = {ms{5}, ms{5}, ms{5}, ms{5}};
    t.runner_second = ms{200};
    t.runner_poll = ms{5};
    return t;
}

void DeviceTest::SetUp() {
    temp_ = std::make_unique<tests::TempDir>("device");
    dir_ = temp_->path();
    scrcpy_dir_ = dir_ / "scrcpy";
    std::filesystem::create_directories(scrcpy_dir_);
    tests::install_fake_tools(scrcpy_dir_);

    device::set_timing(fast_timing());
    shell_ = std::make_shared<tests::FakeShell>(dir_ / "data");
    auto cfg = config::AppConfig::fresh();
    cfg.scrcpyDir = scrcpy_dir_.string();
    state_ = std::make_shared<app::AppState>(cfg);
    handle_ = app::AppHandle(shell_);
    handle_.register_state(state_);
    upcalls_ = tests::fake_session_upcalls();
    install_upcalls();
    log_mark_ = std::make_unique<tests::LogMark>();
    adb_ = std::make_unique<tests::AdbServerSocket>();
}

void DeviceTest::TearDown() {
    device::set_timing(device::Timing{});
    adb_.reset();
    temp_.reset();
}

tests::FakeAdbServer& DeviceTest::server() {
    return adb_->server();
}

void DeviceTest::write_scenario(const nlohmann::json& scenario) {
    tests::write_fake_scenario(scrcpy_dir_, scenario);
}

std::vector<nlohmann::json> DeviceTest::tool_runs() {
    return tests::fake_tool_runs(scrcpy_dir_);
}

std::vector<LogLine> DeviceTest::logs() {
    return log_mark_->lines();
}

void DeviceTest::set_devices(std::vector<config::Device> devices) {
    auto cfg = state_->config.lock();
    cfg->devices = std::move(devices);
    cfg->deviceList.manualOrder.clear();
    for (const auto& d : cfg->devices) cfg->deviceList.manualOrder.push_back(d.id);
}

config::Device DeviceTest::usb(std::string id, std::string alias, std::string serial) {
    return tests::usb_device(std::move(id), std::move(alias), std::move(serial));
}

config::Device DeviceTest::wifi(std::string id, std::string alias, std::string ip,
                                std::uint16_t port) {
    return tests::wifi_device(std::move(id), std::move(alias), std::move(ip), port);
}

}  // namespace device_tests
