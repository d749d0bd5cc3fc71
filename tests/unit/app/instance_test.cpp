#include "app/instance.hpp"
#include "app/lifecycle.hpp"
#include "runtime/child_process.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <csignal>
#include <thread>

using Args = std::vector<std::string>;

namespace {

runtime::ChildProcess sleeper() {
    runtime::SpawnOptions o;
    o.program = "sleep";
    o.args = {"30"};
    auto c = runtime::ChildProcess::spawn(o);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
    return std::move(*c);
}

}  // namespace

TEST(RelaunchTarget, ArgumentRules) {
    const std::string big = std::to_string(instance::max_pid());
    const std::string above = std::to_string(static_cast<std::uint64_t>(instance::max_pid()) + 1);
    struct Case {
        const char* name;
        Args args;
        std::optional<std::uint32_t> expected;
    };
    const std::vector<Case> cases{
        {"no_flag", {"--other", "12"}, std::nullopt},
        {"plain", {"--relaunch-after", "1234"}, 1234u},
        {"plus_sign", {"--relaunch-after", "+1234"}, 1234u},
        {"other_arg_after", {"--relaunch-after", "1234", "--verbose"}, 1234u},
        {"other_arg_before", {"x", "--relaunch-after", "77"}, 77u},
        {"zero", {"--relaunch-after", "0"}, std::nullopt},
        {"letters", {"--relaunch-after", "abc"}, std::nullopt},
        {"negative", {"--relaunch-after", "-5"}, std::nullopt},
        {"empty", {"--relaunch-after", ""}, std::nullopt},
        {"space", {"--relaunch-after", " 5"}, std::nullopt},
        {"only_plus", {"--relaunch-after", "+"}, std::nullopt},
        {"last_argument", {"--relaunch-after"}, std::nullopt},
        {"twice", {"--relaunch-after", "10", "--relaunch-after", "11"}, std::nullopt},
        {"twice_second_bad", {"--relaunch-after", "10", "--relaunch-after"}, std::nullopt},
        {"largest_pid", {"--relaunch-after", big}, instance::max_pid()},
        {"above_largest_pid", {"--relaunch-after", above}, std::nullopt},
        // Would become pid -1 (every process) if passed to kill() unchecked.
        {"u32_max", {"--relaunch-after", "4294967295"}, std::nullopt},
        {"beyond_u32", {"--relaunch-after", "4294967296"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(instance::relaunch_target(c.args), c.expected) << c.name;
}

TEST(RelaunchWait, ReturnsOnceTheProcessHasEnded) {
    auto child = sleeper();
    const auto pid = std::to_string(child.pid());
    std::atomic<bool> ending{false};
    std::thread ender([&] {
        // A moment for the wait to begin polling; the checks below hold whatever the timing.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ending = true;
        child.kill(SIGTERM);
        child.wait();  // reaped: the pid no longer names a process
    });
    auto r = app::wait_for_previous_instance({"--relaunch-after", pid});
    // The wait went on until the process was being ended, and came back without the time-out's 1.
    EXPECT_TRUE(ending.load());
    ender.join();
    EXPECT_FALSE(r.has_value());
}

TEST(RelaunchWait, TimesOutWithStatusOneAndSaysWhy) {
    auto child = sleeper();
    testing::internal::CaptureStderr();
    auto r = app::wait_for_previous_instance({"--relaunch-after", std::to_string(child.pid())});
    const std::string err = testing::internal::GetCapturedStderr();
    child.kill(SIGKILL);
    child.wait();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 1);
    EXPECT_NE(err.find(std::to_string(child.pid())), std::string::npos) << err;
}

TEST(RelaunchWait, NoWaitForAProcessThatDoesNotExist) {
    auto child = sleeper();
    const auto pid = child.pid();
    child.kill(SIGKILL);
    child.wait();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        app::wait_for_previous_instance({"--relaunch-after", std::to_string(pid)}).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(ProcessAlive, InitCountsAsAliveEvenWhenItMayNotBeSignalled) {
    // pid 1 exists; an unprivileged test gets EPERM, which still means alive.
    EXPECT_TRUE(instance::process_alive(1));
    EXPECT_FALSE(instance::process_alive(0));
}
