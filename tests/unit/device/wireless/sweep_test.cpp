#include "device/wireless/sweep.hpp"
#include "device/adb_client.hpp"
#include "device/wireless/cancel.hpp"
#include "device/wireless/timing.hpp"
#include "support/net_guard.hpp"
#include "support/test_env.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace {

using namespace std::chrono_literals;
using wireless::Ipv4;
using wireless::SweepTarget;

// Every connect the sweep makes in these tests must stay on 127.0.0.0/8.
void expect_loopback(const SweepTarget& t) {
    ASSERT_EQ(t.ip[0], 127) << "sweep target outside loopback: " << wireless::to_string(t.ip);
}

class LoopbackOnly : public ::testing::Test {
  protected:
    void SetUp() override { wireless::SCAN_CANCELLED.store(false); }
    void TearDown() override { wireless::set_timing({}); }
};

using Listener = tests::LoopbackListener;

TEST(SweepAddresses, SubnetHosts) {
    auto hosts = wireless::subnet_hosts({10, 0, 0, 5});
    ASSERT_EQ(hosts.size(), 253u);
    EXPECT_EQ(hosts.front(), (Ipv4{10, 0, 0, 1}));
    EXPECT_EQ(hosts[3], (Ipv4{10, 0, 0, 4}));
    EXPECT_EQ(hosts[4], (Ipv4{10, 0, 0, 6}));
    EXPECT_EQ(hosts.back(), (Ipv4{10, 0, 0, 254}));
    EXPECT_EQ(wireless::subnet_hosts({10, 0, 0, 0}).size(), 254u);
    EXPECT_EQ(wireless::subnet_hosts({10, 0, 0, 255}).size(), 254u);
}

TEST(SweepAddresses, UsableOutbound) {
    struct Case {
        const char* in;
        bool ok;
    } cases[] = {
        {"10.0.0.5", true}, {"192.168.1.2", true}, {"127.0.0.1", false}, {"127.9.9.9", false},
        {"0.0.0.0", false}, {"fe80::1", false},    {"::1", false},       {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(wireless::usable_outbound(c.in).has_value(), c.ok) << c.in;
}

TEST_F(LoopbackOnly, ProbeTowardLoopbackLearnsALoopbackAddress) {
    auto local = wireless::local_address_toward("127.0.0.1", 80);
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(*local, "127.0.0.1");
    EXPECT_FALSE(wireless::usable_outbound(*local)) << "a loopback outbound address is unusable";
}

TEST_F(LoopbackOnly, AtMost32InFlightAndEachTargetOnce) {
    std::vector<SweepTarget> targets;
    for (int i = 1; i <= 200; ++i)
        targets.push_back({{127, 0, 0, 1}, static_cast<std::uint16_t>(i)});

    wireless::Timing timing;
    timing.sweep_window = 60s;  // the bound is under test, not the deadline
    wireless::set_timing(timing);
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    int in_flight = 0;
    int peak = 0;
    std::map<std::uint16_t, int> tried;
    auto connect = [&](const SweepTarget& t, std::chrono::milliseconds) {
        expect_loopback(t);
        std::unique_lock lk(mu);
        ++tried[t.port];
        ++started;
        ++in_flight;
        peak = std::max(peak, in_flight);
        cv.notify_all();
        // Hold every connect until a full set of 32 is in flight (or nothing more will come), so
        // a missing bound would show as a peak above 32.
        cv.wait_for(lk, 2s, [&] { return in_flight >= 32 || started == 200; });
        --in_flight;
        return t.port % 50 == 0;
    };
    auto hits = wireless::run_sweep_workers(targets, connect);
    ASSERT_TRUE(hits);
    EXPECT_EQ(peak, 32);
    EXPECT_EQ(tried.size(), 200u);
    for (const auto& [port, n] : tried) EXPECT_EQ(n, 1) << port;
    std::vector<std::uint16_t> ports;
    for (const auto& h : *hits) ports.push_back(h.port);
    EXPECT_EQ(ports, (std::vector<std::uint16_t>{50, 100, 150, 200})) << "hits sorted ascending";
}

TEST_F(LoopbackOnly, FewTargetsFewWorkers) {
    std::atomic<int> calls{0};
    auto hits = wireless::run_sweep_workers({}, [&](const SweepTarget&, std::chrono::milliseconds) {
        ++calls;
        return true;
    });
    ASSERT_TRUE(hits);
    EXPECT_TRUE(hits->empty());
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(LoopbackOnly, CancelStopsBeforeTheNextAddress) {
    std::vector<SweepTarget> targets;
    for (int i = 1; i <= 500; ++i)
        targets.push_back({{127, 0, 0, 1}, static_cast<std::uint16_t>(i)});
    std::atomic<int> calls{0};
    auto hits =
        wireless::run_sweep_workers(targets, [&](const SweepTarget& t, std::chrono::milliseconds) {
            expect_loopback(t);
            if (++calls == 10) wireless::SCAN_CANCELLED.store(true);
            return true;
        });
    ASSERT_TRUE(hits);
    // Connects under way when the flag went up still finish: at most one per worker.
    EXPECT_LE(calls.load(), 10 + 32);
    EXPECT_EQ(hits->size(), static_cast<std::size_t>(calls.load()));
    wireless::SCAN_CANCELLED.store(false);
}

TEST_F(LoopbackOnly, DeadlineStopsNewConnects) {
    wireless::Timing t;
    t.sweep_window = 0ms;
    wireless::set_timing(t);
    std::atomic<int> calls{0};
    auto hits = wireless::run_sweep_workers({{{127, 0, 0, 1}, 1}, {{127, 0, 0, 1}, 2}},
                                            [&](const SweepTarget&, std::chrono::milliseconds) {
                                                ++calls;
                                                return true;
                                            });
    ASSERT_TRUE(hits);
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(LoopbackOnly, EveryProbeAsksTheConnectGuard) {
    Listener a;
    std::vector<std::uint16_t> seen;
    device::set_connect_guard([&](const sockaddr* addr, socklen_t) -> std::optional<std::string> {
        seen.push_back(ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port));
        return std::string("refused");
    });
    bool hit = wireless::tcp_probe({{127, 0, 0, 1}, a.port}, 300ms);
    tests::install_net_guard();
    EXPECT_FALSE(hit) << "a refused connect is no hit";
    EXPECT_EQ(seen, std::vector<std::uint16_t>{a.port});
}

TEST_F(LoopbackOnly, RealConnectsFindTheListeners) {
    Listener a, b;
    Listener closed(false);  // bound, not listening: refused
    std::vector<SweepTarget> targets = {
        {{127, 0, 0, 1}, closed.port}, {{127, 0, 0, 1}, b.port}, {{127, 0, 0, 1}, a.port}};
    auto hits = wireless::run_sweep_workers(targets,
                                            [](const SweepTarget& t, std::chrono::milliseconds to) {
                                                expect_loopback(t);
                                                return wireless::tcp_probe(t, to);
                                            });
    ASSERT_TRUE(hits);
    std::set<std::uint16_t> got;
    for (const auto& h : *hits) got.insert(h.port);
    EXPECT_EQ(got, (std::set<std::uint16_t>{a.port, b.port}));
}

}  // namespace
