// How long save_config and a device-list command take to answer through the dispatcher, alone
// and with eight wireless scans in flight that wait on a stalled adb server. The two figures
// should be alike: a command that waits never holds up another.
#include "app/config_commands.hpp"
#include "app/dispatcher.hpp"
#include "app/wiring.hpp"
#include "device/wireless/ops.hpp"
#include "device/wireless/timing.hpp"
#include "foundation/config_json.hpp"
#include "support/devices.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace {

// The mDNS query of every scan waits here until the benchmark ends.
struct StalledServer {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;

    wireless::MdnsResult query() {
        std::unique_lock lk(mu);
        ++waiting;
        cv.wait(lk, [this] { return open; });
        return wireless::MdnsResult(std::vector<wireless::MdnsService>{});
    }
    void wait_for(int n) {
        std::unique_lock lk(mu);
        while (waiting < n) {
            lk.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lk.lock();
        }
    }
    void release() {
        {
            std::lock_guard lk(mu);
            open = true;
        }
        cv.notify_all();
    }
};

// Dispatches and waits for the answer.
void call(const app::AppHandle& h, const std::string& cmd, const nlohmann::json& args) {
    std::promise<void> done;
    app::dispatch(h, "main", cmd, args, [&](bool, nlohmann::ordered_json) { done.set_value(); });
    done.get_future().wait();
}

void BM_SaveAndReorder(benchmark::State& state) {
    const int scans = static_cast<int>(state.range(0));
    tests::TempDir dir("bench-dispatch");
    auto shell = std::make_shared<tests::FakeShell>(dir.path());
    auto handle = app::make_handle(shell);
    auto cfg = config::AppConfig::fresh();
    cfg.devices.push_back(tests::usb_device("d1", "Pixel", "R1"));
    cfg.deviceList.manualOrder = {"d1"};
    handle.register_state(std::make_shared<app::AppState>(cfg));

    StalledServer server;
    auto ops = wireless::default_ops();
    ops.mdns_query = [&server](const app::AppHandle&) { return server.query(); };
    wireless::set_ops(ops);
    auto t = wireless::timing();
    t.scan_window = std::chrono::milliseconds(20);
    wireless::set_timing(t);

    std::vector<std::future<void>> pending;
    for (int i = 0; i < scans; ++i) {
        auto p = std::make_shared<std::promise<void>>();
        pending.push_back(p->get_future());
        app::dispatch(handle, "main", "scan_wireless", nlohmann::json::object(),
                      [p](bool, nlohmann::ordered_json) { p->set_value(); });
    }
    server.wait_for(scans);

    const auto page = nlohmann::json::parse(config::get_config_text(handle).value());
    for (auto _ : state) {
        call(handle, "save_config", nlohmann::json{{"config", page}});
        call(handle, "reorder_devices", nlohmann::json{{"orderedIds", {"d1"}}});
    }
    server.release();
    for (auto& f : pending) f.wait();
    wireless::reset_ops();
    wireless::set_timing({});
}
BENCHMARK(BM_SaveAndReorder)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
