// The client against Debian's real adb server on a private loopback port. The test starts that
// server through connect_server and stops only that one (adb -P <port> kill-server).
#include "device/adb_client.hpp"
#include "device/runner.hpp"
#include "device/status.hpp"
#include "device/status_thread.hpp"
#include "device_fixture.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace std::chrono_literals;
using device_tests::DeviceTest;
using device_tests::ScopedEnv;

namespace {

const char* kRealAdb = "/usr/bin/adb";

std::uint16_t free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

class RealAdb : public DeviceTest {
  protected:
    void SetUp() override {
        if (::access(kRealAdb, X_OK) != 0) GTEST_SKIP() << "Debian's adb is not installed";
        DeviceTest::SetUp();
        // Real timings for the protocol; the back-off stays short so the reconnect is quick.
        auto t = device::Timing{};
        t.tick = 50ms;
        t.backoff = {100ms, 200ms, 400ms, 800ms, 1600ms};
        device::set_timing(t);
        port_ = std::to_string(free_loopback_port());
        env_.push_back(std::make_unique<ScopedEnv>("ADB_SERVER_SOCKET", nullptr));
        env_.push_back(std::make_unique<ScopedEnv>("ANDROID_ADB_SERVER_ADDRESS", nullptr));
        env_.push_back(std::make_unique<ScopedEnv>("ANDROID_ADB_SERVER_PORT", port_.c_str()));
        // The server keeps its key and state under HOME: a private one per run.
        std::filesystem::create_directories(dir_ / "home");
        env_.push_back(std::make_unique<ScopedEnv>("HOME", (dir_ / "home").c_str()));
        std::filesystem::remove(scrcpy_dir_ / "adb");
        std::filesystem::create_symlink(kRealAdb, scrcpy_dir_ / "adb");
    }
    void TearDown() override {
        if (port_.empty()) return;
        thread_.reset();
        (void)device::run_captured(kRealAdb, {"-P", port_, "kill-server"}, 10);
        env_.clear();
        DeviceTest::TearDown();
    }
    bool wait_status(const std::function<bool(const nlohmann::json&)>& pred,
                     std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& e : status_events())
                if (pred(e.payload)) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    std::string port_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    std::unique_ptr<device::StatusThread> thread_;
};

TEST_F(RealAdb, StartQueryTrackKillAndReconnect) {
    ASSERT_EQ(device::server_endpoint(), "127.0.0.1:" + port_);
    // Nobody listens yet: connect_server starts the server with the folder's adb.
    auto stream = device::connect_server(handle_);
    ASSERT_TRUE(stream.has_value()) << stream.error();
    stream = std::unexpected(std::string());

    auto version = device::query_once("host:version");
    ASSERT_TRUE(version.has_value()) << version.error();
    EXPECT_GE(std::stoul(*version, nullptr, 16), 31u);

    auto list = device::query_devices_now();
    ASSERT_TRUE(list.has_value()) << list.error();

    auto refused = device::query_once("host:no-such-service");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().rfind("adb 服务端拒绝了请求：", 0), 0u) << refused.error();

    set_devices({usb("d1", "Pixel", "NOT-PLUGGED-IN")});
    thread_ = std::make_unique<device::StatusThread>(handle_);
    ASSERT_TRUE(wait_status(
        [](const auto& p) { return p["probed"] == true && p["error"].is_null(); }, 15s));
    EXPECT_EQ(status_events().back().payload["statuses"]["d1"], "offline");

    // Stopping the server closes the tracking connection: a stale payload, then the thread
    // starts the server again and the error clears.
    auto killed = device::run_captured(kRealAdb, {"-P", port_, "kill-server"}, 10);
    ASSERT_TRUE(killed.has_value()) << killed.error();
    ASSERT_TRUE(wait_status(
        [](const auto& p) { return p["stale"] == true && !p["error"].is_null(); }, 15s));
    const auto stale_seq = status_events().back().payload["statusSequence"].get<std::uint64_t>();
    ASSERT_TRUE(wait_status(
        [&](const auto& p) {
            return p["error"].is_null() && p["probed"] == true && p["statusSequence"] > stale_seq;
        },
        30s));
    auto again = device::query_devices_now();
    EXPECT_TRUE(again.has_value()) << again.error();
}

}  // namespace
