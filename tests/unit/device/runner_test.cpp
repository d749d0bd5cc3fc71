#include "device/runner.hpp"
#include "support/proc_stat.hpp"

#include "device_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;
using device_tests::DeviceTest;

namespace {

struct RunCase {
    const char* name;
    nlohmann::json rule;  // the fake adb's rule for the arguments {"run"}
    unsigned timeout;
    bool ok;
    // Expected text; "{adb}" stands for the program path.
    std::string text;
};
// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class RunnerOutcomes : public DeviceTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunnerOutcomes, Texts) {
    const auto& c = GetParam();
    auto rule = c.rule;
    rule["args"] = {"run"};
    write_scenario({{"adb", {rule}}});
    const auto adb = (scrcpy_dir_ / "adb").string();
    auto r = device::run_captured(adb, {"run"}, c.timeout);
    std::string want = c.text;
    if (auto pos = want.find("{adb}"); pos != std::string::npos) want.replace(pos, 5, adb);
    if (c.ok) {
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, want);
    } else {
        ASSERT_FALSE(r.has_value()) << *r;
        EXPECT_EQ(r.error(), want);
    }
}

// One runner "second" is 200 ms in these tests: 50 of them leave a loaded machine room to start
// the fake; only the time-out case waits out its one.
INSTANTIATE_TEST_SUITE_P(
    Table, RunnerOutcomes,
    ::testing::Values(
        RunCase{"stdout_untrimmed", {{"stdout", "abc\n"}}, 50, true, "abc\n"},
        RunCase{"stderr_trimmed",
                {{"stderr", "  device offline \n"}, {"exit", 1}},
                50,
                false,
                "device offline"},
        RunCase{"exit_status_without_stderr",
                {{"stdout", "ignored"}, {"exit", 3}},
                50,
                false,
                "{adb} 退出码 exit status: 3"},
        RunCase{"blank_stderr",
                {{"stderr", " \n\t"}, {"exit", 4}},
                50,
                false,
                "{adb} 退出码 exit status: 4"},
        RunCase{"killed_by_signal", {{"signal", 9}}, 50, false, "{adb} 退出码 signal: 9 (SIGKILL)"},
        RunCase{"terminated", {{"signal", 15}}, 50, false, "{adb} 退出码 signal: 15 (SIGTERM)"},
        RunCase{"time_out", {{"sleep", 30}}, 1, false, "探测超时（超过 1 秒）"},
        RunCase{"output_beyond_pipe_buffer",
                {{"stdout_bytes", 300000}, {"stderr_bytes", 200000}},
                50,
                true,
                std::string(300000, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderExit, StandardForms) {
    EXPECT_EQ(device::render_exit(0, std::nullopt, false), "exit status: 0");
    EXPECT_EQ(device::render_exit(255, std::nullopt, false), "exit status: 255");
    EXPECT_EQ(device::render_exit(-1, SIGKILL, false), "signal: 9 (SIGKILL)");
    EXPECT_EQ(device::render_exit(-1, SIGSEGV, true), "signal: 11 (SIGSEGV) (core dumped)");
}

TEST_F(DeviceTest, RunnerMissingProgramGivesTheOsTextAtOnce) {
    auto r = device::run_captured((dir_ / "nope").string(), {}, 5);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No such file or directory");
}

TEST_F(DeviceTest, RunnerPassesArgumentsWithoutAShellAndStdinIsNull) {
    const auto adb = (scrcpy_dir_ / "adb").string();
    auto r = device::run_captured(adb, {"shell", "echo $HOME; rm -rf /", "a b"}, 5);
    ASSERT_TRUE(r.has_value()) << r.error();
    auto runs = tool_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["argv"], nlohmann::json::array({"shell", "echo $HOME; rm -rf /", "a b"}));
}

// A helper the child leaves behind that keeps the pipes open must not hold the caller past the
// deadline, and the child's own answer stands when it finished in time.
TEST_F(DeviceTest, RunnerDoesNotWaitForAGrandchildHoldingThePipes) {
    // The helper outlives the run's deadline (1 s here) but not by much, so none lingers.
    write_scenario({{"adb", {{{"args", {"run"}}, {"stdout", "done\n"}, {"holder", 3}}}}});
    auto start = std::chrono::steady_clock::now();
    auto r = device::run_captured((scrcpy_dir_ / "adb").string(), {"run"}, 5);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, "done\n");
    EXPECT_LT(took, 3s);
}

// At the deadline the whole process group goes, the helpers the child started included.
TEST_F(DeviceTest, RunnerTimeOutKillsTheProcessGroup) {
    auto pidfile = dir_ / "grandchild.pid";
    std::ofstream(dir_ / "run.sh")
        << "#!/bin/sh\nsleep 30 &\necho $! > " << pidfile.string() << "\nwait\n";
    std::filesystem::permissions(dir_ / "run.sh", std::filesystem::perms::owner_all);
    auto r = device::run_captured((dir_ / "run.sh").string(), {}, 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "探测超时（超过 1 秒）");
    std::ifstream in(pidfile);
    pid_t grandchild = 0;
    in >> grandchild;
    ASSERT_GT(grandchild, 0);
    auto gone = [&] {
        const auto s = tests::proc_stat(grandchild);
        return !s || s->state == 'Z';
    };
    bool dead = false;
    for (int i = 0; i < 400 && !dead; ++i) {
        dead = gone();
        if (!dead) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(dead);
}

// With SIGCHLD ignored the kernel reaps the child itself and the wait fails: that failure is
// the answer, not an invented exit status.
TEST_F(DeviceTest, RunnerReportsAFailedWait) {
    struct IgnoreChld {
        struct sigaction old {};
        IgnoreChld() {
            struct sigaction ign {};
            ign.sa_handler = SIG_IGN;
            ::sigaction(SIGCHLD, &ign, &old);
        }
        ~IgnoreChld() { ::sigaction(SIGCHLD, &old, nullptr); }
    } ignore;
    auto r = device::run_captured("/bin/sh", {"-c", "exit 3"}, 5);
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error(), "No child processes");
}

TEST_F(DeviceTest, ConnectLink) {
    write_scenario(
        {{"adb",
          {{{"args", {"connect", "10.0.0.7:5555"}}, {"stdout", "connected to 10.0.0.7:5555\n"}}}}});
    auto r = device::connect_link(scrcpy_dir_, "10.0.0.7:5555");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, "connected to 10.0.0.7:5555\n");

    std::filesystem::remove(scrcpy_dir_ / "adb");
    auto missing = device::connect_link(scrcpy_dir_, "10.0.0.7:5555");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "运行环境内未找到 adb");
    EXPECT_EQ(tool_runs().size(), 1u);
}

}  // namespace
