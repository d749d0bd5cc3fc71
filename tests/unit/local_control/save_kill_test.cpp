// Saved files killed mid-write: a child saves the configuration, the credential or the discovery
// file over and over through the program's own save call (tests/helpers/save_writer.cpp) and is
// killed with SIGKILL at a random point, a thousand times in a row. After each kill the next
// start's tidy and reader find the generation from before the interrupted save or the one it was
// writing, whole, owner-only and alone in its folder. Each round starts from what the last left.
//
// The random points come from a seed printed with every failure; PW_CRASH_SEED=<n> repeats a run.
#include "foundation/config_file.hpp"
#include "foundation/config_json.hpp"
#include "foundation/fs_atomic.hpp"
#include "foundation/json_writer.hpp"
#include "helpers/saved_files.hpp"
#include "runtime/child_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace tests::saved {
void PrintTo(Kind kind, std::ostream* os) {
    *os << kind_name(kind);
}
}  // namespace tests::saved

namespace lc_tests {
namespace {

namespace fs = std::filesystem;
namespace saved = tests::saved;
using saved::Kind;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 1000;
// Steps of one private atomic write; a pause is drawn over the first two saves of a round.
constexpr std::uint64_t kStepsPerSave = 7;
// Kills by time land within the first few saves of a round.
constexpr std::uint64_t kMaxDelayUs = 3000;

std::uint64_t seed_of_run() {
    if (const char* s = std::getenv("PW_CRASH_SEED"); s && *s) return std::strtoull(s, nullptr, 10);
    return std::random_device{}();
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.insert(it->path().filename().string());
    return out;
}

// Generation `g` as the save writes it, spelled out here rather than taken from the writer.
std::string bytes_of(Kind kind, std::uint64_t g) {
    switch (kind) {
        case Kind::Config:
            return config::config_file_bytes(saved::config_of(g));
        case Kind::Credentials: {
            nlohmann::ordered_json j;
            j["version"] = 1;
            j["token_hash"] = local_control::credentials::hex(saved::hash_of(g));
            j["created_at"] = g;
            return config::dump_pretty(j);
        }
        case Kind::Discovery: {
            const auto r = saved::record_of(g);
            nlohmann::ordered_json j;
            j["version"] = 1;
            j["service"] = "panelwright-orvo";
            j["baseUrl"] = r.baseUrl;
            j["token"] = r.token;
            j["issuedAt"] = g;
            return config::dump_pretty(j);
        }
    }
    return {};
}

// The file read the way the next start reads it holds generation `g`.
testing::AssertionResult starts_with_generation(Kind kind, const fs::path& path, std::uint64_t g) {
    switch (kind) {
        case Kind::Config: {
            auto loaded = config::load_config_from(path);
            if (!loaded)
                return testing::AssertionFailure() << "config unreadable: " << loaded.error();
            auto want = saved::config_of(g);
            want.normalize();
            if (!(*loaded == want))
                return testing::AssertionFailure()
                       << "config read back differs from generation " << g;
            return testing::AssertionSuccess();
        }
        case Kind::Credentials: {
            const auto cred = local_control::credentials::load(path);
            const local_control::credentials::StoredCredential want{
                1, local_control::credentials::hex(saved::hash_of(g)), g};
            if (cred != want)
                return testing::AssertionFailure()
                       << "credential read back differs from generation " << g;
            return testing::AssertionSuccess();
        }
        case Kind::Discovery: {
            // Read by client programs: strict JSON with the record's fields.
            const auto j = nlohmann::json::parse(tests::slurp(path), nullptr, false);
            const auto r = saved::record_of(g);
            if (j.is_discarded() || !j.is_object() || j.value("token", "") != r.token ||
                j.value("baseUrl", "") != r.baseUrl || j.value("issuedAt", 0ull) != g)
                return testing::AssertionFailure()
                       << "discovery record differs from generation " << g;
            return testing::AssertionSuccess();
        }
    }
    return testing::AssertionFailure() << "unknown kind";
}

// What the killed child said: the last generation whose save returned and where it paused.
struct Report {
    std::optional<std::uint64_t> last_saved;
    std::string paused_at;
    std::string error;
};

Report parse(const std::string& out) {
    Report r;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("saved "))
            r.last_saved = std::strtoull(line.c_str() + 6, nullptr, 10);
        else if (line.starts_with("paused "))
            r.paused_at = line.substr(7);
        else if (line.starts_with("error: "))
            r.error = line.substr(7);
    }
    return r;
}

// Reads the child's output until `mark` arrives; bounded, so a broken child fails the round.
bool read_until(runtime::ChildProcess& child, std::string& out, std::string& err,
                std::string_view mark) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (out.find(mark) == std::string::npos && Clock::now() < deadline)
        if (!child.pump(std::chrono::milliseconds(200), out, err)) break;
    return out.find(mark) != std::string::npos;
}

class SaveKill : public testing::TestWithParam<Kind> {
  protected:
    tests::TempDir dir{"save-kill"};
};

TEST_P(SaveKill, LeavesTheOldOrTheNewFileWholeAndTheNextStartReadsIt) {
    const Kind kind = GetParam();
    const std::uint64_t seed = seed_of_run();
    SCOPED_TRACE(fmt::format("seed {} (PW_CRASH_SEED={} repeats the run)", seed, seed));
    std::mt19937_64 rng(seed);

    // The data folder does not exist yet: the first round also covers the very first save.
    const auto data = dir.path() / "data";
    const auto path = data / saved::file_name(kind);
    std::optional<std::uint64_t> current;  // the generation on disk
    std::uint64_t next = 1;                // the first generation the next child writes
    int pauses_with_temporary = 0;

    for (int round = 0; round < kRounds; ++round) {
        // Odd rounds pause the child at a drawn step of its atomic writes, even ones kill it
        // after a drawn delay, wherever its system calls are by then.
        const bool by_step = round % 2 == 1;
        const std::uint64_t pause_at =
            by_step ? std::uniform_int_distribution<std::uint64_t>(1, 2 * kStepsPerSave)(rng) : 0;
        const auto delay = std::chrono::microseconds(
            std::uniform_int_distribution<std::uint64_t>(0, kMaxDelayUs)(rng));
        SCOPED_TRACE(fmt::format("round {}: {}", round,
                                 by_step ? fmt::format("paused at step {}", pause_at)
                                         : fmt::format("killed after {} us", delay.count())));

        runtime::SpawnOptions opts;
        opts.program = PW_SAVE_WRITER;
        opts.args = {saved::kind_name(kind), path.string(), std::to_string(next)};
        if (by_step) opts.args.push_back(std::to_string(pause_at));
        opts.stdin_stream = runtime::Stdio::pipe();
        opts.stdout_stream = runtime::Stdio::pipe();
        opts.stderr_stream = runtime::Stdio::pipe();
        auto child = runtime::ChildProcess::spawn(opts);
        ASSERT_TRUE(child) << child.error();

        std::string out, err;
        ASSERT_TRUE(read_until(*child, out, err, "ready\n")) << out << err;
        if (by_step)
            ASSERT_TRUE(read_until(*child, out, err, "paused ")) << out << err;
        else
            std::this_thread::sleep_for(delay);
        ASSERT_TRUE(child->kill(SIGKILL)) << out << err;
        child->wait();
        ASSERT_EQ(child->term_signal(), std::optional<int>(SIGKILL)) << out << err;
        while (child->pump(std::chrono::milliseconds(200), out, err)) {
        }

        const Report rep = parse(out);
        ASSERT_EQ(rep.error, "") << out;
        // The save in flight when the kill came writes `after` over `before`.
        const std::optional<std::uint64_t> before = rep.last_saved ? rep.last_saved : current;
        const std::uint64_t after = rep.last_saved ? *rep.last_saved + 1 : next;
        next = after + 1;

        const std::string name = saved::file_name(kind);
        const bool temporary_left = names_in(data).size() > names_in(data).count(name);
        if (rep.paused_at == "write" || rep.paused_at == "sync" || rep.paused_at == "rename") {
            // Killed while only the temporary file holds the new bytes.
            EXPECT_TRUE(temporary_left) << rep.paused_at;
            ++pauses_with_temporary;
        }

        // The next start: the tidy of leftover temporaries, then the reader.
        fs_atomic::cleanup_stale(data, name);
        if (!fs::exists(path)) {
            ASSERT_FALSE(before.has_value()) << "the file is gone; it held " << *before;
            ASSERT_EQ(names_in(data), std::set<std::string>{}) << "leftovers beside no file";
            continue;
        }
        ASSERT_EQ(names_in(data), std::set<std::string>{name}) << "leftovers after the tidy";
        const std::string bytes = tests::slurp(path);
        std::optional<std::uint64_t> found;
        if (before && bytes == bytes_of(kind, *before))
            found = before;
        else if (bytes == bytes_of(kind, after))
            found = after;
        ASSERT_TRUE(found) << "torn file (" << bytes.size() << " bytes), neither generation "
                           << (before ? std::to_string(*before) : "none") << " nor " << after
                           << ":\n"
                           << bytes.substr(0, 400);
        if (!rep.paused_at.empty()) {
            // Paused before a step: the target changes with the rename and only then.
            const bool renamed = rep.paused_at == "sync-dir" || rep.paused_at == "set-permissions";
            ASSERT_EQ(found, renamed ? std::optional<std::uint64_t>(after) : before)
                << "paused at " << rep.paused_at;
        }
        ASSERT_EQ(tests::mode_of(path), 0600u);
        ASSERT_TRUE(starts_with_generation(kind, path, *found));
        current = found;
    }
    // The drawn steps reached the middle of the writes, not only their edges.
    EXPECT_GT(pauses_with_temporary, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryFile, SaveKill,
                         testing::Values(Kind::Config, Kind::Credentials, Kind::Discovery),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return std::string(saved::kind_name(info.param));
                         });

}  // namespace
}  // namespace lc_tests
