// Commands in flight never hold each other up: with eight scans waiting on a stalled adb server,
// the configuration save and a device-list command still answer.
#include "app/config_commands.hpp"
#include "app/dispatcher.hpp"
#include "app_test_env.hpp"
#include "device/wireless/ops.hpp"
#include "device/wireless/timing.hpp"
#include "foundation/config_file.hpp"
#include "support/devices.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// The mDNS query of every scan waits here until the test opens it.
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
    int in_query() {
        std::lock_guard lk(mu);
        return waiting;
    }
    void release() {
        {
            std::lock_guard lk(mu);
            open = true;
        }
        cv.notify_all();
    }
};

class Concurrency : public ::testing::Test {
  protected:
    void SetUp() override {
        app_tests::reset_flags();
        f = app_tests::make_fixture(dir.path());
        auto cfg = config::AppConfig::fresh();
        cfg.devices.push_back(tests::usb_device("d1", "Pixel", "R1"));
        cfg.deviceList.manualOrder = {"d1"};
        *f.handle.state()->config.lock() = cfg;

        auto ops = wireless::default_ops();
        ops.mdns_query = [this](const app::AppHandle&) { return server.query(); };
        wireless::set_ops(ops);
        auto t = wireless::timing();
        t.scan_window = 50ms;
        t.mdns_pause = 1ms;
        wireless::set_timing(t);
    }
    void TearDown() override {
        server.release();
        wireless::reset_ops();
        wireless::set_timing({});
    }

    // Dispatches and hands back the future of its one answer.
    std::future<std::pair<bool, nlohmann::ordered_json>> send(const std::string& cmd,
                                                              const nlohmann::json& args) {
        auto p = std::make_shared<std::promise<std::pair<bool, nlohmann::ordered_json>>>();
        auto fut = p->get_future();
        app::dispatch(f.handle, "main", cmd, args, [p](bool ok, nlohmann::ordered_json v) {
            p->set_value({ok, std::move(v)});
        });
        return fut;
    }

    app_tests::TempDir dir;
    app_tests::Fixture f;
    StalledServer server;
};

TEST_F(Concurrency, SaveAndDeviceListCommandsAnswerWhileEightScansWait) {
    std::vector<std::future<std::pair<bool, nlohmann::ordered_json>>> scans;
    for (int i = 0; i < 8; ++i) scans.push_back(send("scan_wireless", nlohmann::json::object()));
    // All eight are in flight at once, each waiting on the server.
    ASSERT_TRUE(app_tests::eventually([&] { return server.in_query() == 8; }, 10s))
        << server.in_query();

    auto page_config = nlohmann::json::parse(config::get_config_text(f.handle).value());
    auto saved = send("save_config", {{"config", page_config}});
    auto reordered = send("reorder_devices", {{"orderedIds", {"d1"}}});
    ASSERT_EQ(saved.wait_for(10s), std::future_status::ready) << "save_config waited for the scans";
    ASSERT_EQ(reordered.wait_for(10s), std::future_status::ready)
        << "reorder_devices waited for the scans";
    EXPECT_TRUE(saved.get().first);
    auto [ok, snapshot] = reordered.get();
    EXPECT_TRUE(ok) << snapshot.dump();
    for (auto& s : scans)
        EXPECT_EQ(s.wait_for(0s), std::future_status::timeout)
            << "a scan answered before the release";

    server.release();
    for (auto& s : scans) {
        ASSERT_EQ(s.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(s.get().first);
    }
}

}  // namespace
