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
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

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

// The install step helper on `archive`, told to pause at `step` (archive entry `entry`; entry 0
// never pauses), with one rename exchange or, with `exchange` false, two renames.
std::expected<runtime::ChildProcess, std::string> spawn_install(
    const fs::path& archive, const fs::path& staging, const fs::path& target,
    const std::string& step, std::uint64_t entry, bool exchange) {
    runtime::SpawnOptions opts;
    opts.program = PW_INSTALL_STEP;
    opts.args = {archive.string(), staging.string(), target.string(), step, std::to_string(entry)};
    if (!exchange) opts.args.push_back("--no-exchange");
    opts.stdin_stream = runtime::Stdio::pipe();
    opts.stdout_stream = runtime::Stdio::pipe();
    opts.stderr_stream = runtime::Stdio::pipe();
    return runtime::ChildProcess::spawn(opts);
}

// Waits for the child to report its pause (an observable point), bounded so a broken child fails
// the test instead of hanging it.
bool wait_paused(runtime::ChildProcess& child, std::string& out, std::string& err) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (out.find("paused\n") == std::string::npos && Clock::now() < deadline)
        if (!child.pump(std::chrono::milliseconds(200), out, err)) break;
    return out.find("paused\n") != std::string::npos;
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

    auto child = spawn_install(staging / "scrcpy-linux-x86_64-v5.0.1.tar.gz", staging, target,
                               p.step, p.entry, p.exchange);
    ASSERT_TRUE(child) << child.error();
    std::string out, err;
    ASSERT_TRUE(wait_paused(*child, out, err)) << "out: " << out << "\nerr: " << err;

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

// A second release of the same folder name with other contents, so the old and the new folder
// of a round always differ.
std::vector<tests::ArchiveEntry> other_release() {
    const std::string top = "scrcpy-linux-x86_64-v5.0.1/";
    return {tests::folder(top),
            tests::file(top + "scrcpy", "#!/bin/sh\necho other\n", 0755),
            tests::file(top + "adb", "other adb", 0755),
            tests::file(top + "scrcpy-server", std::string(200'000, 'o'), 0644),
            tests::folder(top + "lib/"),
            tests::file(top + "lib/extra", "other", 0644)};
}

// Installs one after another, each killed at a point drawn from a seed (printed with a failure;
// PW_CRASH_SEED=<n> repeats it): a pause at a drawn step or archive entry, or a drawn delay
// wherever the install is by then. Each round installs over what the last one left, and
// sometimes over nothing.
TEST(InstallKillRandom, EveryRoundLeavesTheOldOrTheNewFolderWhole) {
    constexpr int kRounds = 300;
    const char* env = std::getenv("PW_CRASH_SEED");
    const std::uint64_t seed =
        env && *env ? std::strtoull(env, nullptr, 10) : std::random_device{}();
    SCOPED_TRACE(fmt::format("seed {} (PW_CRASH_SEED={} repeats the run)", seed, seed));
    std::mt19937_64 rng(seed);
    auto draw = [&](std::uint64_t lo, std::uint64_t hi) {
        return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
    };

    tests::TempDir dir{"install-kill-random"};
    const std::vector<tests::ArchiveEntry> releases[2] = {release(), other_release()};
    std::map<std::string, std::string> trees[2];
    for (int i = 0; i < 2; ++i) {
        const auto archive = dir.path() / fmt::format("r{}.tar.gz", i);
        tests::write_tar_gz(archive, releases[i]);
        const auto ref = dir.path() / fmt::format("ref{}", i);
        ASSERT_TRUE(download::extract_archive(archive, "tar.gz", ref, {}));
        trees[i] = tests::snapshot(ref / "scrcpy-linux-x86_64-v5.0.1");
    }
    ASSERT_NE(trees[0], trees[1]);

    const auto data = dir.path() / "data";
    const auto target = data / "scrcpy-linux-x86_64-v5.0.1";
    fs::create_directories(data);
    std::optional<int> current;  // the release in place
    const char* const steps[] = {"entry",  "extracted",   "checked",
                                 "synced", "moved-aside", "swapped"};
    for (int round = 0; round < kRounds; ++round) {
        if (draw(0, 7) == 0 && current) {
            fs::remove_all(target);
            current.reset();
        }
        const int incoming = current ? 1 - *current : static_cast<int>(draw(0, 1));
        const bool exchange = draw(0, 1) == 0;
        const bool by_step = round % 2 == 1;
        std::string step = "entry";
        std::uint64_t entry = 0;  // no entry 0: the install runs without a pause
        std::chrono::microseconds delay{0};
        if (by_step) {
            step = steps[draw(0, std::size(steps) - 1)];
            if (step == "moved-aside" && (exchange || !current)) step = "synced";
            if (step == "entry") entry = draw(1, releases[incoming].size());
        } else {
            delay = std::chrono::microseconds(draw(0, 40'000));
        }
        SCOPED_TRACE(fmt::format("round {}: release {} over {}{}, {}", round, incoming,
                                 current ? std::to_string(*current) : "nothing",
                                 exchange ? "" : ", two renames",
                                 by_step ? fmt::format("paused at {} {}", step, entry)
                                         : fmt::format("killed after {} us", delay.count())));

        const auto staging = data / fmt::format(".staging-scrcpy-{}-1", round);
        fs::create_directories(staging);
        const auto archive = staging / "scrcpy-linux-x86_64-v5.0.1.tar.gz";
        fs::copy_file(dir.path() / fmt::format("r{}.tar.gz", incoming), archive);

        auto child = spawn_install(archive, staging, target, step, entry, exchange);
        ASSERT_TRUE(child) << child.error();

        std::string out, err;
        if (by_step) {
            ASSERT_TRUE(wait_paused(*child, out, err)) << "out: " << out << "\nerr: " << err;
        } else {
            std::this_thread::sleep_for(delay);
        }
        ASSERT_TRUE(child->kill(SIGKILL));
        const int status = child->wait();
        while (child->pump(std::chrono::milliseconds(200), out, err)) {
        }
        // A delay longer than the install lets it finish first.
        const bool finished = status == 0 && out.ends_with("ok\n");
        ASSERT_TRUE(child->term_signal() == std::optional<int>(SIGKILL) || finished)
            << "out: " << out << "\nerr: " << err;

        download::cleanup_stale_staging(data);

        const auto old_tree = current ? trees[*current] : std::map<std::string, std::string>{};
        const bool present = fs::exists(fs::symlink_status(target));
        const auto now = present ? tests::snapshot(target) : std::map<std::string, std::string>{};
        std::optional<int> left;
        if (present && now == trees[incoming])
            left = incoming;
        else if (present && current && now == old_tree)
            left = current;
        ASSERT_TRUE(present ? left.has_value() : !current.has_value())
            << (present ? "a torn folder: neither release" : "the old folder is gone");
        if (by_step) {
            // Paused before the swap the old one stays, after it the new one is in place.
            const bool swapped = step == "swapped";
            ASSERT_EQ(left, swapped ? std::optional<int>(incoming) : current) << step;
        }
        if (finished) {
            ASSERT_EQ(left, std::optional<int>(incoming));
        }
        ASSERT_EQ(names_in(data), present ? std::set<std::string>{target.filename().string()}
                                          : std::set<std::string>{})
            << "leftovers after the tidy";
        current = left;
    }
}

TEST(InstallStepHelper, RunsToTheEndWhenLetGo) {
    // The same child, its standard input closed at the pause: it finishes the install.
    tests::TempDir dir{"install-step"};
    const auto data = dir.path() / "data";
    const auto staging = data / ".staging-scrcpy-1-1";
    fs::create_directories(staging);
    tests::write_tar_gz(staging / "a.tar.gz", release());
    auto child = spawn_install(staging / "a.tar.gz", staging, data / "scrcpy", "checked", 0, true);
    ASSERT_TRUE(child) << child.error();
    std::string out, err;
    ASSERT_TRUE(wait_paused(*child, out, err)) << out << err;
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
