// The persistent adb shells against the fake adb: one shell per connection started and reused,
// ended ones replaced, removal kills and reaps, writes bounded in time, both outputs drained and
// the error output logged when a shell ends.
#include "context/shell_pool.hpp"
#include "support/proc_stat.hpp"

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A process as /proc shows it: its state letter and its parent.
struct ProcState {
    char state = '?';
    int ppid = 0;
};

std::optional<ProcState> proc_state(int pid) {
    const auto s = tests::proc_stat(pid);
    if (!s) return std::nullopt;
    return ProcState{s->state, s->ppid};
}

// Our child and still running.
bool running_child(int pid) {
    auto s = proc_state(pid);
    return s && s->ppid == ::getpid() && s->state != 'Z';
}
// Our child, ended and not yet reaped.
bool zombie_child(int pid) {
    auto s = proc_state(pid);
    return s && s->ppid == ::getpid() && s->state == 'Z';
}
// Reaped: no process of ours has that pid any more.
bool reaped(int pid) {
    auto s = proc_state(pid);
    return !s || s->ppid != ::getpid();
}

bool has_line(const tests::LogMark& mark, const std::string& message) {
    for (const auto& l : mark.lines())
        if (l.level == "WARN" && l.scope == "controller" && l.message == message) return true;
    return false;
}

std::vector<std::string> shell_lines(const tests::LogMark& mark) {
    std::vector<std::string> out;
    for (const auto& l : mark.lines())
        if (l.scope == "controller" && l.message.starts_with("adb shell："))
            out.push_back("[" + l.level + "] " + l.message);
    return out;
}

// Lines shown shortened, for failure messages.
std::string brief(const std::vector<std::string>& lines) {
    std::string out = std::to_string(lines.size()) + " line(s)";
    for (const auto& l : lines)
        out += " [" + l.substr(0, 60) +
               (l.size() > 60 ? "… " + std::to_string(l.size()) + " bytes" : "") + "]";
    return out;
}

class ShellPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(tools);
        tests::install_fake_tools(tools);
    }

    // Every shell reads its standard input into `stdin_log` until it is closed, unless a rule
    // for its connection comes first.
    void scenario(json rules_first = json::array()) {
        rules_first.push_back({{"args_prefix", {"-s"}}, {"stdin_log", stdin_log.string()}});
        tests::write_fake_scenario(tools, {{"adb", rules_first}});
    }
    static json rule_for(const std::string& connection, json rule) {
        rule["args"] = {"-s", connection, "shell"};
        return rule;
    }

    // The pid of the connection's shell, started when needed; the lease is given back at once.
    int shell_pid(const std::string& connection) {
        auto lease = pool.ensure(connection, tools);
        EXPECT_TRUE(lease) << (lease ? "" : lease.error().to_json().dump());
        return lease ? lease->pid() : -1;
    }

    // Writes `line` and waits until the shell has read it: whatever the fake prints before it
    // reads its input is then in the pipes.
    void sync_with(const std::string& connection) {
        auto lease = pool.ensure(connection, tools);
        ASSERT_TRUE(lease);
        const std::string line = "sync " + connection + " " + std::to_string(++syncs) + "\n";
        ASSERT_TRUE(lease->write_all(line, 5s));
        ASSERT_TRUE(tests::eventually(
            [&] { return tests::slurp(stdin_log).find(line) != std::string::npos; }, 10s));
    }

    tests::TempDir dir{"shells"};
    fs::path tools = dir / "scrcpy";
    fs::path stdin_log = dir / "stdin.log";
    int syncs = 0;
    controller::ShellPool pool;
};

TEST_F(ShellPoolTest, StartsOneShellPerConnectionOnPipesAndReusesItWhileItRuns) {
    scenario();
    const int a = shell_pid("SERA");
    ASSERT_GT(a, 0);
    EXPECT_TRUE(running_child(a));
    EXPECT_EQ(shell_pid("SERA"), a) << "a running shell is reused";
    const int b = shell_pid("SERB");
    EXPECT_NE(b, a);
    EXPECT_EQ(pool.connection_ids(), (std::vector<std::string>{"SERA", "SERB"}));

    ASSERT_TRUE(tests::eventually([&] { return tests::fake_tool_runs(tools).size() >= 2; }, 10s));
    auto runs = tests::fake_tool_runs(tools);
    ASSERT_EQ(runs.size(), 2u) << "one start per connection";
    std::set<json> argvs;
    for (const auto& run : runs) {
        argvs.insert(run["argv"]);
        EXPECT_EQ(run["tool"], "adb");
        for (const auto& stream : run["stdio"])
            EXPECT_TRUE(stream["path"].get<std::string>().starts_with("pipe:")) << run.dump();
    }
    EXPECT_EQ(argvs, (std::set<json>{json{"-s", "SERA", "shell"}, json{"-s", "SERB", "shell"}}));
}

TEST_F(ShellPoolTest, AShellThatEndedIsReapedAndReplaced) {
    struct Case {
        const char* name;
        json rule;
    };
    const std::vector<Case> cases{
        {"ends", {{"exit", 0}}},
        // Its outputs stay open after it ended: replacing it must not wait for them.
        {"ends, a descendant keeps its outputs open", {{"exit", 0}, {"holder", 15}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scenario(json::array({rule_for("SERA", c.rule)}));
        const int first = shell_pid("SERA");
        ASSERT_TRUE(tests::eventually([&] { return zombie_child(first); }, 10s));
        const int second = shell_pid("SERA");
        EXPECT_NE(second, first);
        EXPECT_TRUE(reaped(first));
        pool.remove("SERA");
        EXPECT_TRUE(reaped(second));
    }
}

TEST_F(ShellPoolTest, RemovalKillsAndReapsTheShellsItTakesOut) {
    struct Case {
        const char* name;
        std::function<void(controller::ShellPool&)> act;
        std::set<std::string> kept;
    };
    const std::vector<Case> cases{
        {"remove one", [](auto& p) { p.remove("SERB"); }, {"SERA", "SERC"}},
        {"remove one not pooled", [](auto& p) { p.remove("SERX"); }, {"SERA", "SERB", "SERC"}},
        {"retain the connections in use",
         [](auto& p) {
             p.retain_connections({"SERA", "SERX"});
         },
         {"SERA"}},
        {"retain none", [](auto& p) { p.retain_connections({}); }, {}},
        {"remove all", [](auto& p) { p.remove_all(); }, {}},
    };
    scenario();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, int> pids;
        for (const char* id : {"SERA", "SERB", "SERC"}) pids[id] = shell_pid(id);
        c.act(pool);
        std::vector<std::string> kept(c.kept.begin(), c.kept.end());
        EXPECT_EQ(pool.connection_ids(), kept);
        for (const auto& [id, pid] : pids) {
            if (c.kept.contains(id))
                EXPECT_TRUE(running_child(pid)) << id;
            else
                EXPECT_TRUE(reaped(pid)) << id << " was killed and waited for";
        }
        pool.remove_all();
        for (const auto& [id, pid] : pids) EXPECT_TRUE(reaped(pid)) << id;
    }
}

TEST_F(ShellPoolTest, DiscardEmptiesTheSlotAndTheNextEnsureStartsANewShell) {
    scenario();
    int first = -1;
    {
        auto lease = pool.ensure("SERA", tools);
        ASSERT_TRUE(lease);
        first = lease->pid();
        lease->discard();
        EXPECT_TRUE(reaped(first));
        EXPECT_EQ(lease->pid(), -1);
        EXPECT_EQ(lease->write_all("x\n", 1s),
                  std::unexpected(std::string("常驻 adb shell 不可用")));
        EXPECT_TRUE(pool.connection_ids().empty());
    }
    const int second = shell_pid("SERA");
    EXPECT_NE(second, first);
    EXPECT_TRUE(running_child(second));
    EXPECT_EQ(pool.connection_ids(), std::vector<std::string>{"SERA"});
}

TEST_F(ShellPoolTest, WritesArriveWholeAlsoWhenLargerThanThePipe) {
    scenario();
    auto lease = pool.ensure("SERA", tools);
    ASSERT_TRUE(lease);
    ASSERT_TRUE(lease->write_all("input keyevent 3\n", 2s));
    ASSERT_TRUE(
        tests::eventually([&] { return tests::slurp(stdin_log) == "input keyevent 3\n"; }, 10s));

    // Many times the pipe's capacity: the write waits for room again and again and loses nothing.
    std::string big;
    for (int i = 0; big.size() < 2 * 1024 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
    auto written = lease->write_all(big, 30s);
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(tests::eventually(
        [&] { return tests::slurp(stdin_log) == "input keyevent 3\n" + big; }, 30s));
}

TEST_F(ShellPoolTest, AWriteIntoAShellThatDoesNotReadEndsAtItsDeadline) {
    scenario(json::array({rule_for("SERA", {{"sleep", 30}})}));
    auto lease = pool.ensure("SERA", tools);
    ASSERT_TRUE(lease);
    const std::string big(8 * 1024 * 1024, 'k');
    auto pending = std::async(std::launch::async, [&] { return lease->write_all(big, 200ms); });
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready) << "the write hung";
    auto written = pending.get();
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("200 ms 内未能写完")) << written.error();
    const int pid = lease->pid();
    lease->discard();
    EXPECT_TRUE(reaped(pid));
}

TEST_F(ShellPoolTest, AWriteIntoAnEndedShellFailsWithBrokenPipeAndRaisesNoSignal) {
    // This test program keeps the default SIGPIPE action, which would end it.
    struct sigaction old {};
    ::sigaction(SIGPIPE, nullptr, &old);
    ASSERT_EQ(old.sa_handler, SIG_DFL);

    scenario(json::array({rule_for("SERA", {{"exit", 0}})}));
    auto lease = pool.ensure("SERA", tools);
    ASSERT_TRUE(lease);
    const int pid = lease->pid();
    ASSERT_TRUE(tests::eventually([&] { return zombie_child(pid); }, 10s));
    EXPECT_EQ(lease->write_all("input keyevent 4\n", 2s),
              std::unexpected(std::string(std::strerror(EPIPE))));

    sigset_t pending, mask;
    sigpending(&pending);
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "the signal of the write was taken back";
    EXPECT_FALSE(sigismember(&mask, SIGPIPE)) << "the thread's mask is restored";
}

TEST_F(ShellPoolTest, ErrorOutputIsLoggedOnceWhenTheShellIsRemoved) {
    struct Case {
        const char* name;
        json rule;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases{
        {"text, trimmed", {{"stderr", "  error: closed\n"}}, {"[WARN] adb shell：error: closed"}},
        {"two lines, trimmed at the ends only",
         {{"stderr", "\nfirst, second\t\n"}},
         {"[WARN] adb shell：first, second"}},
        {"blank", {{"stderr", " \n\t \u3000\n"}}, {}},
        {"none", json::object(), {}},
        // More than a pipe holds before the fake reads its input: the drain keeps reading.
        {"beyond the cap",
         {{"stderr_bytes", 200000}},
         {"[WARN] adb shell：" + std::string(controller::kShellErrorCap, 'x')}},
        {"much standard output", {{"stdout_bytes", 1000000}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json rule = c.rule;
        rule["stdin_log"] = stdin_log.string();
        scenario(json::array({rule_for("SERA", rule)}));
        tests::LogMark mark;
        sync_with("SERA");
        pool.remove("SERA");
        const auto lines = shell_lines(mark);
        // Compared without printing: one expected line is 64 KiB long.
        EXPECT_TRUE(lines == c.logged) << brief(lines) << " instead of " << brief(c.logged);
    }
}

TEST_F(ShellPoolTest, ErrorOutputIsLoggedWhenTheShellEndsByItself) {
    scenario(json::array({rule_for("SERA", {{"stderr", "error: device offline\n"}, {"exit", 1}})}));
    tests::LogMark mark;
    const int pid = shell_pid("SERA");
    EXPECT_TRUE(
        tests::eventually([&] { return has_line(mark, "adb shell：error: device offline"); }, 10s));
    ASSERT_TRUE(tests::eventually([&] { return zombie_child(pid); }, 10s));
    pool.remove("SERA");
    EXPECT_EQ(shell_lines(mark),
              (std::vector<std::string>{"[WARN] adb shell：error: device offline"}))
        << "once";
}

TEST_F(ShellPoolTest, AShellThatCannotStartIsAnActionFailure) {
    auto lease = pool.ensure("SERA", dir / "nowhere");
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error().code, "controller.actionFailed");
    ASSERT_TRUE(lease.error().detail);
    EXPECT_EQ(*lease.error().detail, "启动常驻 adb shell 失败：" +
                                         (dir / "nowhere" / "adb").string() + ": " +
                                         std::strerror(ENOENT));
    EXPECT_TRUE(pool.connection_ids().empty());
}

// Presses on one connection while it is removed over and over: every call ends, each with a shell
// or as "常驻 adb shell 不可用", and no shell outlives the pool's last removal.
TEST_F(ShellPoolTest, ConcurrentPressesAndRemovalsLeaveNoShellBehind) {
    scenario();
    std::atomic<bool> done{false};
    std::mutex mu;
    std::set<int> pids;
    std::vector<std::string> odd;
    std::vector<std::thread> pressers;
    for (int t = 0; t < 3; ++t) {
        pressers.emplace_back([&] {
            for (int i = 0; i < 8; ++i) {
                auto lease = pool.ensure("SERA", tools);
                std::lock_guard lk(mu);
                if (lease) {
                    pids.insert(lease->pid());
                    if (!lease->write_all("input keyevent 3\n", 2s)) odd.push_back("write failed");
                } else if (lease.error().detail !=
                           std::optional<std::string>("常驻 adb shell 不可用")) {
                    odd.push_back(lease.error().to_json().dump());
                }
            }
        });
    }
    std::thread remover([&] {
        while (!done.load()) {
            pool.remove("SERA");
            std::this_thread::yield();
        }
    });
    for (auto& t : pressers) t.join();
    done.store(true);
    remover.join();
    pool.remove_all();
    EXPECT_TRUE(odd.empty()) << odd.front();
    EXPECT_FALSE(pids.empty());
    for (int pid : pids) EXPECT_TRUE(reaped(pid)) << pid;
}

TEST(ShellErrorOutput, KeepsTheFirst64KiBAndLogsOnlyValidNonBlankText) {
    const std::size_t cap = controller::kShellErrorCap;
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::optional<std::string> logged;
    };
    const std::vector<Case> cases{
        {"nothing", {}, std::nullopt},
        {"blank", {" \t\r\n", "\u3000\u00a0"}, std::nullopt},
        {"trimmed on both ends", {"\n  error: ", "no devices\u3000\n"}, "error: no devices"},
        {"inner white space kept", {"a\n\nb"}, "a\n\nb"},
        {"invalid UTF-8", {"error \xff\xfe"}, std::nullopt},
        {"a character split between pieces", {"错", "\xe8\xaf", "\xaf"}, "错误"},
        {"beyond the cap", {std::string(cap - 2, 'a'), "bcdef"}, std::string(cap - 2, 'a') + "bc"},
        {"a character cut by the cap",
         {std::string(cap - 1, 'a') + "错"},
         std::string(cap - 1, 'a')},
        {"invalid before the cap", {"\xff" + std::string(cap, 'a')}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller::ShellErrorOutput out;
        for (const auto& p : c.pieces) out.add(p);
        EXPECT_EQ(out.log_text(), c.logged);
    }
}

}  // namespace
