// The install step killed with SIGKILL at each of its points, in a child process
// (tests/helpers/install_step.cpp), then the next start's tidy: the scrcpy folder is the old one
// or the new one, whole, and nothing else is left beside it.
#include "install/assets.hpp"
#include "install/extract.hpp"

#include "archive_maker.hpp"
#include "runtime/child_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <set>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<tests::ArchiveEntry> release() {
    const std::string top = "scrcpy-linux-x86_64-v5.0.1/";
    return {tests::folder(top),
            tests::file(top + "scrcpy", "#!/bin/sh\necho new\n", 0755),
            tests::file(top + "adb", "new adb", 0755),
            tests::file(top + "scrcpy-server", std::string(300'000, 's'), 0644),
            tests::folder(top + "doc/"),
            tests::file(top + "doc/readme", "new", 0644)};
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

struct Point {
    const char* step;
    std::uint64_t entry;
    bool exchange;
    bool old_exists;
    enum class Left { Old, New, Nothing } left;
};

void PrintTo(const Point& p, std::ostream* os) {
    *os << fmt::format("{} {}{}{}", p.step, p.entry, p.exchange ? "" : " two renames",
                       p.old_exists ? "" : " first install");
}

class InstallKill : public ::testing::TestWithParam<Point> {
  protected:
    void SetUp() override {
        // What the new folder looks like, from an extraction of the same archive.
        tests::write_tar_gz(dir.path() / "ref.tar.gz", release());
        ASSERT_TRUE(
            download::extract_archive(dir.path() / "ref.tar.gz", "tar.gz", dir.path() / "ref", {}));
        fresh = tests::snapshot(dir.path() / "ref" / "scrcpy-linux-x86_64-v5.0.1");
    }
    tests::TempDir dir{"install-kill"};
    std::map<std::string, std::string> fresh;
};

TEST_P(InstallKill, LeavesTheOldOrTheNewFolderWhole) {
    const auto& p = GetParam();
    const auto data = dir.path() / "data";
    const auto target = data / "scrcpy-linux-x86_64-v5.0.1";
    if (p.old_exists) {
        fs::create_directories(target / "bin");
        tests::spit(target / "scrcpy", "old scrcpy");
        tests::spit(target / "adb", "old adb");
        tests::spit(target / "bin" / "old-only", "old");
    }
    const auto old = p.old_exists ? tests::snapshot(target) : std::map<std::string, std::string>{};
    const auto staging = data / ".staging-scrcpy-41-42";
    fs::create_directories(staging);
    tests::write_tar_gz(staging / "scrcpy-linux-x86_64-v5.0.1.tar.gz", release());

    runtime::SpawnOptions opts;
    opts.program = PW_INSTALL_STEP;
    opts.args = {(staging / "scrcpy-linux-x86_64-v5.0.1.tar.gz").string(), staging.string(),
                 target.string(), p.step, std::to_string(p.entry)};
    if (!p.exchange) opts.args.push_back("--no-exchange");
    opts.stdin_stream = runtime::Stdio::pipe();
    opts.stdout_stream = runtime::Stdio::pipe();
    opts.stderr_stream = runtime::Stdio::pipe();
    auto child = runtime::ChildProcess::spawn(opts);
    ASSERT_TRUE(child) << child.error();

    // Waits for the child to report the step (an observable point), bounded so a broken child
    // fails the test instead of hanging it.
    std::string out, err;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (out.find("paused\n") == std::string::npos && Clock::now() < deadline)
        if (!child->pump(std::chrono::milliseconds(200), out, err)) break;
    ASSERT_NE(out.find("paused\n"), std::string::npos) << "out: " << out << "\nerr: " << err;

    ASSERT_TRUE(child->kill(SIGKILL));
    child->wait();
    EXPECT_EQ(child->term_signal(), std::optional<int>(SIGKILL));

    // The next start.
    download::cleanup_stale_staging(data);

    switch (p.left) {
        case Point::Left::Old:
            EXPECT_EQ(tests::snapshot(target), old);
            break;
        case Point::Left::New:
            EXPECT_EQ(tests::snapshot(target), fresh);
            break;
        case Point::Left::Nothing:
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
            break;
    }
    const std::set<std::string> expected = p.left == Point::Left::Nothing
                                               ? std::set<std::string>{}
                                               : std::set<std::string>{target.filename().string()};
    EXPECT_EQ(names_in(data), expected);
}

using L = Point::Left;
INSTANTIATE_TEST_SUITE_P(
    AtEveryStep, InstallKill,
    ::testing::Values(
        Point{"entry", 1, true, true, L::Old}, Point{"entry", 4, true, true, L::Old},
        Point{"extracted", 0, true, true, L::Old}, Point{"checked", 0, true, true, L::Old},
        Point{"synced", 0, true, true, L::Old}, Point{"swapped", 0, true, true, L::New},
        Point{"synced", 0, false, true, L::Old}, Point{"moved-aside", 0, false, true, L::Old},
        Point{"swapped", 0, false, true, L::New}, Point{"synced", 0, true, false, L::Nothing},
        Point{"swapped", 0, true, false, L::New}),
    [](const ::testing::TestParamInfo<Point>& info) {
        std::string name = fmt::format("{}{}{}{}", info.param.step,
                                       info.param.entry ? std::to_string(info.param.entry) : "",
                                       info.param.exchange ? "" : "_two_renames",
                                       info.param.old_exists ? "" : "_first_install");
        for (auto& c : name)
            if (c == '-') c = '_';
        return name;
    });

TEST(InstallStepHelper, RunsToTheEndWhenLetGo) {
    // The same child, its standard input closed at the pause: it finishes the install.
    tests::TempDir dir{"install-step"};
    const auto data = dir.path() / "data";
    const auto staging = data / ".staging-scrcpy-1-1";
    fs::create_directories(staging);
    tests::write_tar_gz(staging / "a.tar.gz", release());
    runtime::SpawnOptions opts;
    opts.program = PW_INSTALL_STEP;
    opts.args = {(staging / "a.tar.gz").string(), staging.string(), (data / "scrcpy").string(),
                 "checked"};
    opts.stdin_stream = runtime::Stdio::pipe();
    opts.stdout_stream = runtime::Stdio::pipe();
    auto child = runtime::ChildProcess::spawn(opts);
    ASSERT_TRUE(child) << child.error();
    std::string out, err;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (out.find("paused\n") == std::string::npos && Clock::now() < deadline)
        if (!child->pump(std::chrono::milliseconds(200), out, err)) break;
    ASSERT_NE(out.find("paused\n"), std::string::npos) << out;
    child->close_stdin();
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end && child->pump(std::chrono::milliseconds(200), out, err)) {
    }
    EXPECT_EQ(child->wait(), 0) << out;
    EXPECT_EQ(out, "paused\nok\n");
    EXPECT_EQ(names_in(data), std::set<std::string>{"scrcpy"});
    EXPECT_EQ(tests::slurp(data / "scrcpy" / "adb"), "new adb");
}

}  // namespace
