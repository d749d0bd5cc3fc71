// Request admission under load and around a shutdown: the rate limit, the in-flight cap, the
// action gate, and a token's life of one server run.
#include "server_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace lc_tests {
namespace {

using namespace std::chrono_literals;
using local_control::limits::InFlight;
using local_control::limits::RateLimiter;

TEST(RateLimiter, AdmitsSixtyInTenSecondsAndRecordsNoRefusal) {
    FakeClock clock;
    RateLimiter limiter(clock.clock());
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(limiter.try_admit()) << i;
    EXPECT_FALSE(limiter.try_admit());
    clock.advance(5s);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(limiter.try_admit());
    clock.advance(5s - 1ns);
    EXPECT_FALSE(limiter.try_admit()) << "the oldest instants are not yet 10 s old";
    clock.advance(1ns);
    // All sixty first instants are now 10 s old; the refusals at 5 s left nothing behind.
    int admitted = 0;
    while (admitted < 100 && limiter.try_admit()) ++admitted;
    EXPECT_EQ(admitted, 60);
}

TEST(InFlight, ThirtyTwoPermitsTakenWithoutWaitingAndGivenBackOnRelease) {
    InFlight limit;
    std::vector<InFlight::Permit> held;
    for (int i = 0; i < 32; ++i) {
        auto p = limit.try_acquire();
        ASSERT_TRUE(p) << i;
        held.push_back(std::move(*p));
    }
    EXPECT_FALSE(limit.try_acquire());
    held.pop_back();
    auto again = limit.try_acquire();
    EXPECT_TRUE(again);
    EXPECT_FALSE(limit.try_acquire());
    held.clear();
    again.reset();
    EXPECT_EQ(limit.available(), 32);
}

// Requests stopped by the query or the Host and Origin check are not counted; those stopped by
// the in-flight cap or the token are.
TEST_F(ServerTest, TheSixtyFirstAdmittedRequestInTenSecondsIsRefused) {
    for (int i = 0; i < 10; ++i) {
        Request forged = state_request();
        forged.headers.push_back("Host: attacker.example:" + std::to_string(port));
        ASSERT_EQ(send(port, forged).status, 403);
        ASSERT_EQ(send(port, Request{"GET", "/v1/state?", {bearer(token)}, std::nullopt}).status,
                  400);
    }
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(send(port, Request{"GET", "/v1/state", {bearer("wrong")}, std::nullopt}).status,
                  401);
        ASSERT_EQ(send(port, state_request()).status, 200) << i;
    }
    // Sixty counted so far, all at the same instant of the test's clock.
    for (const Request& req : {state_request(), action("connect", "d1")}) {
        auto limited = send(port, req);
        EXPECT_EQ(limited.status, 429);
        EXPECT_EQ(
            limited.body,
            R"({"code":"rate_limited","message":"请求过于频繁，请稍后重试。","retryable":true})");
    }
    // The documentation routes are outside the limit.
    EXPECT_EQ(send(port, Request{"GET", "/api-docs", {}, std::nullopt}).status, 200);

    clock.advance(10s - 1ms);
    EXPECT_EQ(send(port, state_request()).status, 429);
    clock.advance(1ms);
    EXPECT_EQ(send(port, state_request()).status, 200);
}

TEST_F(ServerTest, TheThirtyThirdRequestInFlightIsRefusedAtOnce) {
    // Refused requests give their permit back.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(send(port, Request{"GET", "/v1/state", {bearer("wrong")}, std::nullopt}).status,
                  401);

    ops->hold_actions(true);
    std::vector<Reply> replies(32);
    std::vector<std::thread> clients;
    for (int i = 0; i < 32; ++i)
        clients.emplace_back(
            [&, i] { replies[i] = send(port, action("connect", "d" + std::to_string(i))); });
    ASSERT_TRUE(ops->wait_held(32)) << "thirty-two requests are admitted and running";

    auto state = send(port, state_request());
    EXPECT_EQ(state.status, 429);
    EXPECT_EQ(state.json().value("code", ""), "rate_limited");
    EXPECT_EQ(send(port, action("disconnect", "d0")).status, 429);

    ops->hold_actions(false);
    for (auto& t : clients) t.join();
    for (const auto& r : replies) EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(send(port, state_request()).status, 200) << "every permit came back";
}

TEST_F(ServerTest, ShutdownWaitsForARunningActionAndRefusesNewOnes) {
    ops->hold_device("slow", true);
    std::atomic<bool> discovery_at_answer{false};
    ops->on_answer([&](const std::string& id) {
        if (id == "slow") discovery_at_answer = std::filesystem::exists(discovery_path);
    });
    Reply slow;
    std::thread slow_client([&] { slow = send(port, action("connect", "slow")); });
    ASSERT_TRUE(ops->wait_held(1));

    std::expected<void, local_control::ControlError> stopped;
    std::thread stopper([&] { stopped = server->shutdown(); });

    // Shutdown has begun once a new action is refused; until then actions still pass.
    Reply refused;
    for (int i = 0; i < 5000; ++i) {
        clock.advance(11s);
        refused = send(port, action("connect", "fast"));
        if (refused.status != 200) break;
    }
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(
        refused.body,
        R"({"code":"service_unavailable","message":"本地控制服务暂不可用。","retryable":true})");
    clock.advance(11s);
    EXPECT_EQ(send(port, state_request()).status, 200) << "state reads are not gated";
    EXPECT_TRUE(std::filesystem::exists(discovery_path));

    ops->hold_device("slow", false);
    slow_client.join();
    stopper.join();
    EXPECT_EQ(slow.status, 200);
    EXPECT_TRUE(discovery_at_answer) << "the running action answered before the files went";
    EXPECT_TRUE(stopped.has_value());
    EXPECT_FALSE(std::filesystem::exists(discovery_path));
    EXPECT_FALSE(std::filesystem::exists(credential_path));
    EXPECT_FALSE(auth->has_credential());
    EXPECT_EQ(send(port, state_request()).status, 0) << "nothing listens any more";
    EXPECT_TRUE(server->shutdown().has_value()) << "a second shutdown does nothing";
}

TEST_F(ServerTest, ATokenIsValidForOneRunOfTheServer) {
    const std::uint16_t first_port = port;
    const std::string old_token = token;
    ASSERT_TRUE(server->shutdown().has_value());

    start(first_port);
    EXPECT_EQ(port, first_port) << "the free last port is taken again";
    EXPECT_NE(token, old_token);
    EXPECT_EQ(send(port, Request{"GET", "/v1/state", {bearer(old_token)}, std::nullopt}).status,
              401);
    EXPECT_EQ(send(port, state_request()).status, 200);
}

}  // namespace
}  // namespace lc_tests
