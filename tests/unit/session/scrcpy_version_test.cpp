#include "session/scrcpy_version.hpp"
#include "support/log_capture.hpp"
#include "support/proc_stat.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <signal.h>

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;

namespace {

// Processes of process group `pgid` that have not ended (zombies do not count).
int live_members(pid_t pgid) {
    return tests::live_in_group(pgid);
}

}  // namespace

TEST(ScrcpyVersion, LikenessSegmentsAndOrder) {
    using std::strong_ordering;
    struct Case {
        const char* a;
        const char* b;
        std::optional<strong_ordering> order;
    };
    for (const auto& c : std::vector<Case>{
             {"5.0", "5.0.1", strong_ordering::less},
             {"5.0.1.0", "5.0.1", strong_ordering::equal},
             {"5.0", "5.0.0", strong_ordering::equal},
             {"5.10", "5.9", strong_ordering::greater},
             {"6", "5.99.99", strong_ordering::greater},
             {"05.0.1", "5.0.1", strong_ordering::equal},
             {"18446744073709551615", "18446744073709551614", strong_ordering::greater},
             {"18446744073709551616", "1", std::nullopt},  // a segment past 64 bits
             {"5..1", "5.0.1", std::nullopt},
             {".5", "5", std::nullopt},
             {"5.", "5", std::nullopt},
             {"", "5", std::nullopt},
             {"v5.0", "5.0", std::nullopt},
             {"5.0-rc1", "5.0", std::nullopt},
             {"5.0.1", "５.0", std::nullopt},  // a full-width digit is no ASCII digit
             {"5 .0", "5.0", std::nullopt},
         }) {
        EXPECT_EQ(scrcpy::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        if (c.order) {
            EXPECT_EQ(scrcpy::compare_versions(c.b, c.a), 0 <=> *c.order) << c.b << " vs " << c.a;
        }
    }

    for (const char* like : {"5", "5.0.1", "10.200.3000", "0"})
        EXPECT_TRUE(scrcpy::is_version_like(like)) << like;
    for (const char* unlike : {"", ".", "..", "5..0", ".5.0", "5.0.", "a5", "5a", "5.0 ", " 5.0"})
        EXPECT_FALSE(scrcpy::is_version_like(unlike)) << '"' << unlike << '"';

    EXPECT_EQ(scrcpy::version_segments("5.10.0"), (std::vector<std::uint64_t>{5, 10, 0}));
    EXPECT_EQ(scrcpy::version_segments("5..0"), std::nullopt);
    EXPECT_EQ(scrcpy::version_segments("99999999999999999999"), std::nullopt);
}

TEST(ScrcpyVersion, ParseVersionOutput) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<std::string> version;
    };
    for (const auto& c : std::vector<Case>{
             {"release_line", "scrcpy v3.1 <https://github.com/Genymobile/scrcpy>\n", "3.1"},
             {"upper_case", "SCRCPY 2.7\n", "2.7"},
             {"several_vs", "scrcpy vvv5.0.1", "5.0.1"},
             {"rc_build", "scrcpy 3.1-rc1 <https://github.com/Genymobile/scrcpy>", std::nullopt},
             {"later_line",
              "INFO: starting\r\nscrcpy 5.0.1 <https://github.com/Genymobile/scrcpy>\r\n"
              "Dependencies (compiled / linked):\n - SDL: 2.30.0 / 2.30.0\n",
              "5.0.1"},
             {"tabs_and_wide_space", "\tscrcpy\u3000v2.4\t", "2.4"},
             {"word_after_is_consumed", "scrcpy scrcpy 3.1", std::nullopt},
             {"scan_goes_on", "scrcpy says: scrcpy 3.1", "3.1"},
             {"no_word_across_lines", "scrcpy\n3.1\n", std::nullopt},
             {"other_program", "adb 1.0.41", std::nullopt},
             {"only_the_name", "scrcpy", std::nullopt},
             {"name_inside_a_word", "myscrcpy 3.1", std::nullopt},
             {"capital_v_stays", "scrcpy V3.1", std::nullopt},
             {"empty", "", std::nullopt},
         }) {
        EXPECT_EQ(scrcpy::parse_version_output(c.output), c.version) << c.name;
    }
}

class DetectVersion : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = dir.path() / "tools";
        fs::create_directories(folder);
    }
    // A fake scrcpy (and adb) in `folder` answering "--version" with `rule`.
    void fake_scrcpy(json rule) {
        tests::install_fake_tools(folder);
        rule["args"] = json::array({"--version"});
        tests::write_fake_scenario(folder, json{{"scrcpy", json::array({rule})}});
    }
    tests::TempDir dir{"scrcpy-version"};
    fs::path folder;
};

// Where the program answers, the production bound (it costs nothing unless the program hangs).

TEST_F(DetectVersion, AsksTheProgramWhateverItsExitStatus) {
    // JSON cannot carry broken UTF-8: that rule copies the bytes from a file.
    tests::spit(dir / "broken.out", "\xff scrcpy 2.0 \xfe\n");
    struct Case {
        const char* name;
        json rule;
        std::optional<std::string> version;
    };
    for (const auto& c : std::vector<Case>{
             {"stdout",
              {{"stdout", "scrcpy 5.0.1 <https://github.com/Genymobile/scrcpy>\n"}},
              "5.0.1"},
             {"stderr_when_stdout_has_none",
              {{"stdout", "usage: nothing here\n"}, {"stderr", "scrcpy v3.1\n"}},
              "3.1"},
             {"stdout_first", {{"stdout", "scrcpy 2.7\n"}, {"stderr", "scrcpy 3.1\n"}}, "2.7"},
             {"failing_exit", {{"stdout", "scrcpy 5.1\n"}, {"exit", 3}}, "5.1"},
             {"invalid_utf8", {{"stdout_file", (dir / "broken.out").string()}}, "2.0"},
             {"silent", json::object(), std::nullopt},
         }) {
        fake_scrcpy(c.rule);
        const auto runs_before = tests::fake_tool_runs(folder).size();
        EXPECT_EQ(scrcpy::detect_installed_version(folder), c.version) << c.name;
        const auto runs = tests::fake_tool_runs(folder);
        ASSERT_EQ(runs.size(), runs_before + 1) << c.name;
        EXPECT_EQ(runs.back()["tool"], "scrcpy");
        EXPECT_EQ(runs.back()["argv"], json::array({"--version"}));
        EXPECT_EQ(runs.back()["stdio"][0]["path"], "/dev/null") << "standard input is null";
        EXPECT_EQ(runs.back()["cwd"], fs::current_path().string()) << "working folder inherited";
    }
}

TEST_F(DetectVersion, AProgramThatDoesNotEndIsKilledWithItsGroup) {
    // "holder" leaves a grandchild in the same group; both must go at the deadline.
    fake_scrcpy({{"stdout", "scrcpy 5.0.1\n"}, {"holder", 60}, {"sleep", 60}});
    // The deadline must come after the fake has started its helper and written its record (an
    // interpreter's start alone can pass 400 ms on a loaded machine, and a fake killed before
    // that leaves nothing to check); it still comes long before the fake's own end.
    const scrcpy::VersionTiming bound{milliseconds(2000), milliseconds(10)};
    tests::LogMark mark;
    EXPECT_EQ(scrcpy::detect_installed_version(folder, bound), std::nullopt)
        << "an answer cut off by the deadline is no answer";
    const auto runs = tests::fake_tool_runs(folder);
    ASSERT_EQ(runs.size(), 1u);
    const pid_t pgid = runs[0]["pid"].get<pid_t>();
    EXPECT_TRUE(tests::eventually([&] { return live_members(pgid) == 0; }))
        << "scrcpy and its helper outlived the deadline";
    const auto lines = mark.since();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[WARN] [env] scrcpy --version 超过 2000 毫秒未结束，已终止，版本未知");
}

TEST_F(DetectVersion, AHelperHoldingThePipesDoesNotHoldTheAnswer) {
    // scrcpy itself ends at once; a helper it started keeps its output open past the deadline.
    fake_scrcpy({{"stdout", "scrcpy 2.7\n"}, {"holder", 60}});
    // Long enough for scrcpy itself to end on a loaded machine: only the helper meets it.
    const scrcpy::VersionTiming bound{milliseconds(2000), milliseconds(10)};
    EXPECT_EQ(scrcpy::detect_installed_version(folder, bound), "2.7");
    const auto runs = tests::fake_tool_runs(folder);
    ASSERT_EQ(runs.size(), 1u);
    // The helper is this test's to clean up: the query leaves an ended program's group alone.
    const pid_t pgid = runs[0]["pid"].get<pid_t>();
    EXPECT_EQ(live_members(pgid), 1);
    ::killpg(pgid, SIGKILL);
}

TEST_F(DetectVersion, OutputPastTheCapIsDrainedNotKept) {
    // Far more than a pipe holds: a runner that stopped reading would stall scrcpy into the
    // deadline. The version line comes first, so the kept part still has it.
    fake_scrcpy(
        {{"stdout", "scrcpy 5.0.1\n"}, {"stdout_bytes", 4'000'000}, {"stderr_bytes", 300'000}});
    EXPECT_EQ(scrcpy::detect_installed_version(folder), "5.0.1");
}

TEST_F(DetectVersion, FolderNameWhenTheProgramTellsNothing) {
    struct Case {
        const char* name;
        const char* folder;
        bool content;
        bool program;  // a silent fake scrcpy in the folder
        std::optional<std::string> version;
    };
    for (const auto& c : std::vector<Case>{
             {"named_with_content", "scrcpy-linux-x86_64-v5.0.1", true, false, "5.0.1"},
             {"no_v", "scrcpy-linux-x86_64-3.1", true, false, "3.1"},
             {"trailing_text", "scrcpy-linux-x86_64-v2.4.-old", true, false, "2.4"},
             {"silent_program", "scrcpy-linux-x86_64-v5.0.1", true, true, "5.0.1"},
             {"empty", "scrcpy-linux-x86_64-v5.0.1", false, false, std::nullopt},
             {"other_platform", "scrcpy-macos-x86_64-v5.0.1", true, false, std::nullopt},
             {"no_version", "scrcpy-linux-x86_64-vlatest", true, false, std::nullopt},
             {"double_dot", "scrcpy-linux-x86_64-v5..1", true, false, std::nullopt},
             {"other_name", "scrcpy", true, false, std::nullopt},
         }) {
        tests::TempDir root{"scrcpy-name"};
        const fs::path f = root / c.folder;
        fs::create_directories(f);
        if (c.content) tests::spit(f / "adb", "not a program that runs");
        if (c.program) {
            tests::install_fake_tools(f);
            tests::write_fake_scenario(f, json::object());
        }
        EXPECT_EQ(scrcpy::detect_installed_version(f), c.version) << c.name;
        EXPECT_EQ(scrcpy::detect_installed_version(f.string() + "/"), c.version)
            << c.name << " with a trailing slash";
    }
    EXPECT_EQ(scrcpy::detect_installed_version(dir / "scrcpy-linux-x86_64-v5.0.1"), std::nullopt)
        << "a missing folder";
}

TEST_F(DetectVersion, AProgramThatCannotStartLeavesTheFolderName) {
    const fs::path f = dir / "scrcpy-linux-x86_64-v4.0";
    fs::create_directories(f);
    tests::spit(f / "scrcpy", "not executable");  // a regular file without execute bits
    tests::LogMark mark;
    EXPECT_EQ(scrcpy::detect_installed_version(f), "4.0");
    const auto lines = mark.since();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[WARN] [env] 无法运行 scrcpy --version，版本未知："))
        << lines[0];
}
