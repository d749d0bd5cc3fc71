// Device status speed: how long a track-devices frame takes to become a "device-status" event,
// and one "host:devices" round trip beside spawning `adb devices` for the same answer.
#include "device/adb_client.hpp"
#include "device/runner.hpp"
#include "device/status_thread.hpp"
#include "device/timing.hpp"
#include "support/fake_adb_server.hpp"
#include "support/fake_shell.hpp"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// Notes the moment each "device-status" leaves for the windows.
class TimedShell : public tests::FakeShell {
  public:
    app::Result emit_all(const std::string& event, const nlohmann::ordered_json& payload) override {
        auto now = std::chrono::steady_clock::now();
        if (event == "device-status") {
            std::lock_guard lk(mu_);
            last_ = now;
            ++count_;
            cv_.notify_all();
        }
        return tests::FakeShell::emit_all(event, payload);
    }
    // Waits until more than `seen` events were sent; the time of the latest.
    std::chrono::steady_clock::time_point wait_after(std::size_t seen) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, 5s, [&] { return count_ > seen; });
        return last_;
    }
    std::size_t count() {
        std::lock_guard lk(mu_);
        return count_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t count_ = 0;
    std::chrono::steady_clock::time_point last_;
};

void BM_TrackFrameToStatusEvent(benchmark::State& state) {
    tests::FakeAdbServer server;
    ::setenv("ADB_SERVER_SOCKET", server.socket_env().c_str(), 1);
    auto shell = std::make_shared<TimedShell>();
    auto cfg = config::AppConfig::fresh();
    config::Device d;
    d.id = "d1";
    d.alias = "Pixel";
    d.kind = "usb";
    d.serial = "R1";
    cfg.devices.push_back(d);
    auto app_state = std::make_shared<app::AppState>(cfg);
    app::AppHandle handle(shell);
    handle.register_state(app_state);

    device::StatusThread thread(handle);
    server.wait_trackers(1, 5000);
    shell->wait_after(0);  // the initial list

    std::vector<double> micros;
    bool ready = false;
    for (auto _ : state) {
        ready = !ready;  // alternate so that every frame changes the payload
        auto seen = shell->count();
        auto start = std::chrono::steady_clock::now();
        server.push_devices(ready ? "R1\tdevice\n" : "R1\toffline\n");
        auto sent = shell->wait_after(seen);
        micros.push_back(std::chrono::duration<double, std::micro>(sent - start).count());
    }
    thread.stop();
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    ::unsetenv("ADB_SERVER_SOCKET");
}
BENCHMARK(BM_TrackFrameToStatusEvent)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// The real adb server on a private loopback port, shared by the two round-trip benchmarks.
struct RealServer {
    std::string port;
    bool up = false;
    RealServer() {
        if (::access("/usr/bin/adb", X_OK) != 0) return;
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        port = std::to_string(ntohs(addr.sin_port));
        // The server keeps its key and state under HOME: a private one, so that a benchmark run
        // leaves the user's own adb set-up alone.
        home = std::filesystem::temp_directory_path() /
               ("pw-bench-adb-home-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        up = device::run_captured("/usr/bin/adb", {"-P", port, "start-server"}, 10).has_value();
    }
    ~RealServer() {
        if (up) (void)device::run_captured("/usr/bin/adb", {"-P", port, "kill-server"}, 10);
        std::error_code ec;
        if (!home.empty()) std::filesystem::remove_all(home, ec);
    }
    std::filesystem::path home;
};

RealServer& real_server() {
    static RealServer s;
    return s;
}

void BM_HostDevicesRoundTrip(benchmark::State& state) {
    auto& s = real_server();
    if (!s.up) {
        state.SkipWithError("Debian's adb server could not be started");
        return;
    }
    ::unsetenv("ADB_SERVER_SOCKET");
    ::setenv("ANDROID_ADB_SERVER_PORT", s.port.c_str(), 1);
    for (auto _ : state) {
        auto list = device::query_devices_now();
        if (!list) state.SkipWithError(list.error().c_str());
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_HostDevicesRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SpawnAdbDevices(benchmark::State& state) {
    auto& s = real_server();
    if (!s.up) {
        state.SkipWithError("Debian's adb server could not be started");
        return;
    }
    for (auto _ : state) {
        auto out = device::run_captured("/usr/bin/adb", {"-P", s.port, "devices"}, 10);
        if (!out) state.SkipWithError(out.error().c_str());
        benchmark::DoNotOptimize(device::parse_device_list(out.value_or("")));
    }
}
BENCHMARK(BM_SpawnAdbDevices)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
