#include "runtime/child_process.hpp"
#include "support/proc_stat.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Captured {
    std::string out, err;
    int code = 0;
    std::optional<int> sig;
};

Captured run_to_end(runtime::SpawnOptions opts) {
    opts.stdout_stream = runtime::Stdio::pipe();
    opts.stderr_stream = runtime::Stdio::pipe();
    auto child = runtime::ChildProcess::spawn(opts);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error());
    Captured c;
    if (!child) return c;
    while (child->pump(1000ms, c.out, c.err)) {
    }
    c.code = child->wait();
    c.sig = child->term_signal();
    return c;
}

}  // namespace

TEST(ChildProcess, ArgvIsPassedWordForWordWithoutAShell) {
    // A shell would expand `$HOME`, split on the space and run the `;` command.
    auto c = run_to_end({.program = "printf", .args = {"[%s]", "a b", "$HOME", ";echo hi"}});
    EXPECT_EQ(c.out, "[a b][$HOME][;echo hi]");
    EXPECT_EQ(c.code, 0);
}

TEST(ChildProcess, ExitCodesAndSignals) {
    struct Case {
        std::string script;
        int code;
        std::optional<int> sig;
    };
    const Case cases[] = {
        {"exit 0", 0, std::nullopt},
        {"exit 3", 3, std::nullopt},
        {"kill -9 $$", -1, SIGKILL},
        {"kill -TERM $$", -1, SIGTERM},
    };
    for (const auto& c : cases) {
        auto r = run_to_end({.program = "/bin/sh", .args = {"-c", c.script}});
        EXPECT_EQ(r.code, c.code) << c.script;
        EXPECT_EQ(r.sig, c.sig) << c.script;
    }
}

TEST(ChildProcess, MissingProgramIsASpawnError) {
    auto child = runtime::ChildProcess::spawn({.program = "/nonexistent/pw-no-such-program"});
    ASSERT_FALSE(child.has_value());
    EXPECT_NE(child.error().find("/nonexistent/pw-no-such-program"), std::string::npos);
    EXPECT_NE(child.error().find("No such file"), std::string::npos);
}

TEST(ChildProcess, CwdAndEnvironmentOverrides) {
    tests::TempDir temp("child");
    const auto dir = temp.path();
    ::setenv("PW_CHILD_REMOVE_ME", "present", 1);
    auto c = run_to_end(
        {.program = "/bin/sh",
         .args = {"-c", "pwd; echo \"${PW_CHILD_SET}\"; echo \"${PW_CHILD_REMOVE_ME-unset}\""},
         .cwd = dir,
         .env = {{"PW_CHILD_SET", "v=1"}, {"PW_CHILD_REMOVE_ME", std::nullopt}}});
    ::unsetenv("PW_CHILD_REMOVE_ME");
    EXPECT_EQ(c.out, std::filesystem::canonical(dir).string() + "\nv=1\nunset\n");
}

TEST(ChildProcess, OutputToFileAndLargeOutputThroughPipes) {
    tests::TempDir temp("child");
    const auto dir = temp.path();
    auto log = dir / "out.log";
    auto child = runtime::ChildProcess::spawn({.program = "/bin/sh",
                                               .args = {"-c", "echo to-file; echo to-err >&2"},
                                               .stdout_stream = runtime::Stdio::file(log),
                                               .stderr_stream = runtime::Stdio::null()});
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(child->wait(), 0);
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "to-file\n");

    // Far beyond a pipe's buffer on both streams at once: reading only one would deadlock.
    auto big =
        run_to_end({.program = "/bin/sh",
                    .args = {"-c", "head -c 1000000 /dev/zero; head -c 700000 /dev/zero >&2"}});
    EXPECT_EQ(big.out.size(), 1000000u);
    EXPECT_EQ(big.err.size(), 700000u);
}

TEST(ChildProcess, KillGroupReachesGrandchildren) {
    auto child = runtime::ChildProcess::spawn({.program = "/bin/sh",
                                               .args = {"-c", "sleep 30 & echo $!; wait"},
                                               .stdout_stream = runtime::Stdio::pipe(),
                                               .own_process_group = true});
    ASSERT_TRUE(child.has_value());
    std::string out, err;
    while (out.find('\n') == std::string::npos && child->pump(2000ms, out, err)) {
    }
    pid_t grandchild = std::stoi(out);
    EXPECT_FALSE(child->try_wait().has_value());
    EXPECT_TRUE(child->kill_group(SIGKILL));
    EXPECT_EQ(child->wait(), -1);
    EXPECT_EQ(child->term_signal(), SIGKILL);
    // The grandchild is not our child: it counts as gone once it no longer exists or is a
    // zombie waiting for its new parent to reap it.
    auto is_gone = [&] {
        const auto s = tests::proc_stat(grandchild);
        return !s || s->state == 'Z';
    };
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = is_gone();
        if (!gone) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(gone);
    // After the reap a plain kill must not hit a recycled pid.
    EXPECT_FALSE(child->kill(SIGTERM));
}

TEST(ChildProcess, KillGroupNeedsOwnGroup) {
    auto child = runtime::ChildProcess::spawn({.program = "/bin/sleep", .args = {"30"}});
    ASSERT_TRUE(child.has_value());
    EXPECT_FALSE(child->kill_group(SIGKILL));
    EXPECT_TRUE(child->kill(SIGKILL));
    EXPECT_EQ(child->wait(), -1);
}

TEST(ChildProcess, SignalNames) {
    EXPECT_EQ(runtime::signal_name(SIGKILL), "SIGKILL");
    EXPECT_EQ(runtime::signal_name(SIGTERM), "SIGTERM");
    EXPECT_EQ(runtime::signal_name(SIGSEGV), "SIGSEGV");
    // A limit or a terminal can end a child too; their names belong in the exit text as well.
    EXPECT_EQ(runtime::signal_name(SIGXCPU), "SIGXCPU");
    EXPECT_EQ(runtime::signal_name(SIGXFSZ), "SIGXFSZ");
    EXPECT_EQ(runtime::signal_name(SIGTTOU), "SIGTTOU");
    EXPECT_EQ(runtime::signal_name(SIGSYS), "SIGSYS");
    EXPECT_EQ(runtime::signal_name(64), "SIG64");
}

TEST(ChildProcess, OnlyTheThreeStandardStreamsReachTheChild) {
    // A descriptor without close-on-exec, as libraries of the program open them; far from the low
    // numbers the child's shell uses for itself.
    const int opened = ::open("/dev/null", O_RDONLY);
    const int leaked = ::fcntl(opened, F_DUPFD, 57);
    ::close(opened);
    ASSERT_GE(leaked, 57);
    auto c = run_to_end({.program = "/bin/sh",
                         .args = {"-c", "for f in /proc/$$/fd/*; do echo \"${f##*/}\"; done"},
                         .stdout_stream = runtime::Stdio::pipe()});
    ::close(leaked);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.out.find(std::to_string(leaked) + "\n"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("1\n"), std::string::npos) << c.out;
}
