#include "fixture.hpp"

#include "device/apps.hpp"
#include "device/timing.hpp"
#include "foundation/logger.hpp"
#include "support/net_guard.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>

namespace apps_tests {

namespace fs = std::filesystem;

namespace {

fs::path g_log_dir;

class Env : public ::testing::Environment {
  public:
    void SetUp() override {
        tests::install_net_guard();
        std::random_device rd;
        g_log_dir = fs::temp_directory_path() /
                    ("pw-apps-logs-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(g_log_dir);
        logger::SINK.set(std::make_unique<logger::LogSink>(g_log_dir, std::nullopt));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(g_log_dir, ec);
    }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

}  // namespace

std::vector<std::string> log_lines() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(g_log_dir, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const auto& f : files) {
        std::ifstream in(f);
        for (std::string l; std::getline(in, l);) {
            auto pos = l.find(" [");
            lines.push_back(pos == std::string::npos ? l : l.substr(pos + 1));
        }
    }
    return lines;
}

void AppsTest::SetUp() {
    static std::atomic<int> seq{0};
    root_ = fs::temp_directory_path() /
            ("pw-apps-" + std::to_string(::getpid()) + "-" + std::to_string(seq++));
    fs::remove_all(root_);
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
    // 60 "seconds" of 20 ms: a listing times out after 1.2 s.
    apps::set_timing({std::chrono::milliseconds(20), std::chrono::milliseconds(2)});

    shell_ = std::make_shared<tests::FakeShell>(root_ / "data");
    auto cfg = config::AppConfig::fresh();
    cfg.scrcpyDir = scrcpy_dir_.string();
    state_ = std::make_shared<app::AppState>(cfg);
    handle_ = app::AppHandle(shell_);
    handle_.register_state(state_);

    tmpdir_env_ = std::make_unique<ScopedEnv>("TMPDIR", tmp_.c_str());
    // No test reaches a real adb server: the default endpoint is a closed loopback port.
    socket_env_ = std::make_unique<ScopedEnv>("ADB_SERVER_SOCKET", "tcp:127.0.0.1:1");
    log_mark_ = log_lines().size();
}

void AppsTest::TearDown() {
    server_.reset();
    socket_env_.reset();
    tmpdir_env_.reset();
    apps::set_timing({});
    device::set_timing({});
    std::error_code ec;
    fs::remove_all(root_, ec);
}

tests::FakeAdbServer& AppsTest::server() {
    if (!server_) {
        server_ = std::make_unique<tests::FakeAdbServer>();
        socket_env_.reset();
        socket_env_ = std::make_unique<ScopedEnv>("ADB_SERVER_SOCKET", server_->socket_env().c_str());
    }
    return *server_;
}

void AppsTest::write_scenario(const nlohmann::json& scenario) { tests::write_fake_scenario(scrcpy_dir_, scenario); }

std::vector<nlohmann::json> AppsTest::tool_runs() { return tests::fake_tool_runs(scrcpy_dir_); }

std::vector<nlohmann::json> AppsTest::runs_of(const std::string& tool) {
    std::vector<nlohmann::json> out;
    for (auto& r : tool_runs())
        if (r["tool"] == tool) out.push_back(std::move(r));
    return out;
}

std::vector<std::string> AppsTest::temp_entries() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp_, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> AppsTest::new_log_lines() {
    auto all = log_lines();
    if (all.size() <= log_mark_) return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(log_mark_), all.end()};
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
    config::Device d;
    d.id = std::move(id);
    d.alias = std::move(alias);
    d.kind = "usb";
    d.serial = std::move(serial);
    return d;
}

config::Device wifi(std::string id, std::string alias, std::string ip, std::uint16_t port) {
    config::Device d;
    d.id = std::move(id);
    d.alias = std::move(alias);
    d.kind = "wifi";
    d.ip = std::move(ip);
    d.port = port;
    return d;
}

}  // namespace apps_tests
