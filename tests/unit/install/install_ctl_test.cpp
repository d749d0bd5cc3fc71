#include "install/install_ctl.hpp"

#include "install/http_client.hpp"
#include "net_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using download::AttemptError;
using download::InstallCtl;
using download::InstallRequest;

namespace {

std::expected<int, AttemptError> ok() {
    return 7;
}

}  // namespace

TEST(InstallCtlHandle, RequestsReplaceEachOtherAndAreConsumedOnce) {
    InstallCtl ctl;
    EXPECT_EQ(ctl.take(), InstallRequest::None);
    ctl.request_skip();
    ctl.request_cancel();
    EXPECT_EQ(ctl.peek(), InstallRequest::Cancel);
    ctl.request_skip();
    EXPECT_EQ(ctl.take(), InstallRequest::SkipChannel);
    EXPECT_EQ(ctl.take(), InstallRequest::None);
}

TEST(InstallCtlHandle, AWakeUpAfterTheCheckIsNotLost) {
    InstallCtl ctl;
    // A request that lands between reading the count and waiting ends the wait at once.
    const auto seen = ctl.notifications();
    ctl.request_skip();
    EXPECT_TRUE(ctl.wait_since(seen, std::chrono::steady_clock::now() + std::chrono::hours(1)));

    // wait() completes on the next wake-up.
    std::atomic<bool> woke = false;
    std::thread waiter([&] {
        ctl.wait();
        woke = true;
    });
    // Wake until the waiter has seen one: a wake-up before it began waiting does not count.
    ASSERT_TRUE(tests::eventually([&] {
        ctl.request(InstallRequest::None);
        return woke.load();
    }));
    waiter.join();
}

TEST(InstallCtlHandle, WakersRunWhileSubscribedOnly) {
    InstallCtl ctl;
    int calls = 0;
    {
        auto sub = ctl.subscribe([&] { ++calls; });
        ctl.request_skip();
        ctl.request_cancel();
        EXPECT_EQ(calls, 2);
    }
    ctl.request_skip();
    EXPECT_EQ(calls, 2);
}

TEST(Race, APendingRequestEndsTheWorkBeforeItStarts) {
    struct Case {
        InstallRequest pending;
        download::RaceMode mode;
        std::optional<AttemptError> expected;  // none: the work ran and its value came back
        InstallRequest left;
    };
    using M = download::RaceMode;
    for (const auto& c : std::vector<Case>{
             {InstallRequest::None, M::SkipOrCancel, std::nullopt, InstallRequest::None},
             {InstallRequest::SkipChannel, M::SkipOrCancel, AttemptError::skipped(),
              InstallRequest::None},
             {InstallRequest::Cancel, M::SkipOrCancel, AttemptError::cancelled(),
              InstallRequest::None},
             // Only a cancel stops a race_cancel; a skip is consumed without effect.
             {InstallRequest::SkipChannel, M::CancelOnly, std::nullopt, InstallRequest::None},
             {InstallRequest::Cancel, M::CancelOnly, AttemptError::cancelled(),
              InstallRequest::None}}) {
        InstallCtl ctl;
        ctl.request(c.pending);
        bool ran = false;
        auto work = [&] {
            ran = true;
            return ok();
        };
        auto r = c.mode == M::SkipOrCancel ? download::race_ctl(ctl, work)
                                           : download::race_cancel(ctl, work);
        if (c.expected) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.expected);
            EXPECT_FALSE(ran);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, 7);
            EXPECT_TRUE(ran);
        }
        EXPECT_EQ(ctl.peek(), c.left);
    }
}

TEST(Race, ARequestMadeDuringTheWorkWinsOverItsResult) {
    InstallCtl ctl;
    auto r = download::race_ctl(ctl, [&] {
        ctl.request_skip();
        return ok();
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AttemptError::skipped());

    auto failing = download::race_ctl(ctl, [&]() -> std::expected<void, AttemptError> {
        ctl.request_cancel();
        return std::unexpected(AttemptError::failed({"boom", true}));
    });
    EXPECT_EQ(failing.error(), AttemptError::cancelled());
}

TEST(Race, ASkipEndsAFetchThatWaitsOnTheNetworkAtOnce) {
    nettest::NoEnvProxies no_proxies;
    tests::HttpServer server;
    server.hang("/hangs");
    nettest::Settings settings(
        [](download::HttpSettings& s) { s.timing.read = nettest::kLongRead; });
    auto client = nettest::client();
    InstallCtl ctl;
    auto raced = std::async(std::launch::async, [&] {
        return download::race_ctl(ctl, [&]() -> std::expected<std::string, AttemptError> {
            auto text = download::fetch_text(client, server.url("/hangs"));
            if (!text) return std::unexpected(AttemptError::failed(text.error()));
            return *text;
        });
    });
    ASSERT_TRUE(server.wait_for_hits("/hangs", 1));
    ctl.request_skip();
    nettest::expect_prompt(raced, server);
    auto r = raced.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AttemptError::skipped());
    server.release();
}

TEST(Race, OnlyACancelEndsARaceCancelWhileItWaits) {
    nettest::NoEnvProxies no_proxies;
    tests::HttpServer server;
    server.hang("/hangs");
    nettest::Settings settings(
        [](download::HttpSettings& s) { s.timing.read = nettest::kLongRead; });
    auto client = nettest::client();
    InstallCtl ctl;
    std::atomic<bool> returned = false;
    auto raced = std::async(std::launch::async, [&] {
        auto r = download::race_cancel(ctl, [&]() -> std::expected<std::string, AttemptError> {
            auto text = download::fetch_text(client, server.url("/hangs"));
            if (!text) return std::unexpected(AttemptError::failed(text.error()));
            return *text;
        });
        returned = true;
        return r;
    });
    ASSERT_TRUE(server.wait_for_hits("/hangs", 1));
    ctl.request_skip();
    // The skip is consumed by the waiting fetch and the fetch goes on waiting.
    ASSERT_TRUE(tests::eventually([&] { return ctl.peek() == InstallRequest::None; }));
    EXPECT_FALSE(returned.load());
    ctl.request_cancel();
    nettest::expect_prompt(raced, server);
    auto r = raced.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AttemptError::cancelled());
    server.release();
}

TEST(Race, NoRaceOutlivesItsWork) {
    InstallCtl ctl;
    EXPECT_EQ(download::race::current(), nullptr);
    auto r = download::race_ctl(ctl, [&]() -> std::expected<void, AttemptError> {
        EXPECT_NE(download::race::current(), nullptr);
        EXPECT_EQ(download::race::current()->ctl, &ctl);
        return {};
    });
    EXPECT_TRUE(r);
    EXPECT_EQ(download::race::current(), nullptr);
    EXPECT_THROW(download::race_ctl(ctl,
                                    []() -> std::expected<void, AttemptError> {
                                        throw std::runtime_error("work failed");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(download::race::current(), nullptr) << "a throwing work pops its race too";
}
