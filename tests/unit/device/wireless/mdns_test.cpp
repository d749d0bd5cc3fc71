#include "device/wireless/mdns.hpp"
#include "device/wireless/cancel.hpp"
#include "device/wireless/timing.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace {

using wireless::MdnsKind;
using wireless::MdnsResult;
using wireless::MdnsService;

TEST(MdnsParser, ServiceLines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<MdnsService> want;
    } cases[] = {
        {"tabs and trailing dot",
         "adb-R5CT-1\t_adb-tls-connect._tcp.\t192.168.1.20:37123\n",
         {{"192.168.1.20", 37123, MdnsKind::Connect}}},
        {"blanks, no dot",
         "  adb-R5CT-1   _adb-tls-connect._tcp   192.168.1.20:37123  ",
         {{"192.168.1.20", 37123, MdnsKind::Connect}}},
        {"every kind, CRLF",
         "List of discovered mdns services\r\n"
         "a _adb-tls-pairing._tcp. 10.0.0.2:40001\r\n"
         "b _adb._tcp 10.0.0.3:5555\r\n",
         {{"10.0.0.2", 40001, MdnsKind::Pairing}, {"10.0.0.3", 5555, MdnsKind::Legacy}}},
        {"several trailing dots",
         "a _adb._tcp... 10.0.0.3:5555",
         {{"10.0.0.3", 5555, MdnsKind::Legacy}}},
        {"two tokens", "a 10.0.0.3:5555", {}},
        {"four tokens", "a b _adb._tcp 10.0.0.3:5555", {}},
        {"udp service", "a _adb._udp 10.0.0.3:5555", {}},
        {"case counts", "a _ADB._tcp 10.0.0.3:5555", {}},
        {"no colon", "a _adb._tcp 10.0.0.3", {}},
        {"port too big", "a _adb._tcp 10.0.0.3:70000", {}},
        {"port not a number", "a _adb._tcp 10.0.0.3:55x", {}},
        {"ipv6 host", "a _adb._tcp fe80::1:5555", {}},
        {"bracketed ipv6", "a _adb._tcp [fe80::1]:5555", {}},
        {"host not dotted", "a _adb._tcp host.local:5555", {}},
        {"empty and header only", "\n\nList of discovered mdns services\n", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wireless::parse_mdns_services(c.text), c.want) << c.name;
    }
}

// A query that answers from a script, one entry per call; the last entry repeats.
struct ScriptedQuery {
    std::deque<MdnsResult> script;
    int calls = 0;
    std::function<void(int)> on_call;

    wireless::MdnsQuery fn() {
        return [this]() -> MdnsResult {
            ++calls;
            if (on_call) on_call(calls);
            MdnsResult r = script.front();
            if (script.size() > 1) script.pop_front();
            return r;
        };
    }
};

class CollectLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        wireless::Timing t;
        t.mdns_pause = std::chrono::milliseconds(1);
        wireless::set_timing(t);
        wireless::SCAN_CANCELLED.store(false);
    }
    void TearDown() override { wireless::set_timing({}); }

    static wireless::CollectPlan plan(std::chrono::milliseconds window,
                                      std::vector<MdnsKind> keep = {MdnsKind::Connect,
                                                                    MdnsKind::Legacy}) {
        wireless::CollectPlan s;
        s.window = window;
        s.keep = std::move(keep);
        return s;
    }
};

TEST_F(CollectLoop, FirstSeenWinsAndKeyOrder) {
    ScriptedQuery q;
    q.script = {
        std::vector<MdnsService>{{"192.168.1.9", 5555, MdnsKind::Legacy},
                                 {"192.168.1.10", 40000, MdnsKind::Connect},
                                 {"192.168.1.10", 37000, MdnsKind::Connect}},
        // Same key again as another kind: dropped; a pairing service is not kept at all.
        std::vector<MdnsService>{{"192.168.1.9", 5555, MdnsKind::Connect},
                                 {"192.168.1.11", 1, MdnsKind::Pairing}},
    };
    auto r = wireless::collect_services(q.fn(), plan(std::chrono::milliseconds(100)));
    ASSERT_TRUE(r);
    std::vector<MdnsService> want = {{"192.168.1.10", 37000, MdnsKind::Connect},
                                     {"192.168.1.10", 40000, MdnsKind::Connect},
                                     {"192.168.1.9", 5555, MdnsKind::Legacy}};
    EXPECT_EQ(*r, want);
    EXPECT_GE(q.calls, 2);
}

TEST_F(CollectLoop, FailureThenSuccessIsNoError) {
    ScriptedQuery q;
    q.script = {std::unexpected(std::string("连接被拒绝")),
                std::vector<MdnsService>{{"10.0.0.2", 5555, MdnsKind::Legacy}}};
    auto r = wireless::collect_services(q.fn(), plan(std::chrono::milliseconds(100)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 1u);
}

TEST_F(CollectLoop, EveryQueryFailedGivesTheLastError) {
    ScriptedQuery q;
    q.script = {std::unexpected(std::string("first")), std::unexpected(std::string("last"))};
    auto r = wireless::collect_services(q.fn(), plan(std::chrono::milliseconds(100)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "last");
    EXPECT_GE(q.calls, 2);
}

TEST_F(CollectLoop, FirstQueryRunsEvenWithNoWindow) {
    ScriptedQuery q;
    q.script = {std::unexpected(std::string("down"))};
    auto r = wireless::collect_services(q.fn(), plan(std::chrono::milliseconds(0)));
    EXPECT_EQ(q.calls, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "down");
}

TEST_F(CollectLoop, CancelEndsAfterTheRunningQueryAsCollected) {
    ScriptedQuery q;
    q.script = {std::unexpected(std::string("down"))};
    q.on_call = [](int call) {
        if (call == 3) wireless::SCAN_CANCELLED.store(true);
    };
    auto r = wireless::collect_services(q.fn(), plan(std::chrono::seconds(30)));
    EXPECT_EQ(q.calls, 3);
    ASSERT_TRUE(r) << "a cancel turns an all-failed search into an empty result";
    EXPECT_TRUE(r->empty());
}

TEST_F(CollectLoop, StartClearsAStaleCancel) {
    wireless::SCAN_CANCELLED.store(true);
    ScriptedQuery q;
    q.script = {std::vector<MdnsService>{}};
    auto r = wireless::collect_services(q.fn(), plan(std::chrono::milliseconds(100)));
    ASSERT_TRUE(r);
    EXPECT_GE(q.calls, 2) << "a cancel sent before the search must not shorten it";
}

TEST_F(CollectLoop, EarlyStopSeesEverythingCollected) {
    ScriptedQuery q;
    q.script = {std::vector<MdnsService>{{"10.0.0.1", 1, MdnsKind::Legacy}},
                std::vector<MdnsService>{{"10.0.0.2", 2, MdnsKind::Legacy}},
                std::vector<MdnsService>{{"10.0.0.3", 3, MdnsKind::Legacy}}};
    auto s = plan(std::chrono::seconds(30));
    s.early_stop = [](const std::vector<MdnsService>& so_far) { return so_far.size() == 2; };
    auto r = wireless::collect_services(q.fn(), s);
    EXPECT_EQ(q.calls, 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 2u);
}

}  // namespace
