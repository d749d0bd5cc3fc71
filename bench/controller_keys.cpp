// Device key latency through the persistent adb shell, against the fake adb: from calling
// controller_key's body until its line "input keyevent {code}" has arrived in the shell's standard
// input (the fake appends each line it reads to a file), with the shell already warm. Reported
// per press as median and 99th percentile, both for the reply and for the line's arrival.
//
// The fake is a Python script that reads a line, appends it to a file and flushes it; a real
// `adb shell` hands the line to the device instead. What the program adds is the reply time and
// the pipe write.
#include "session/controller/commands.hpp"
#include "session/controller/keys.hpp"
#include "session/registry.hpp"
#include "support/handle_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Every wait on the fake is bounded, so a hang ends the benchmark with an error.
constexpr auto kBound = 10s;
constexpr const char* kSerial = "BENCHKEY";

std::uintmax_t size_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

// A handle with one running session on `kSerial` and a scrcpy folder whose fake adb shell appends
// every line it reads to `stdin_log`.
struct Rig {
    tests::TempDir dir{"bench-keys"};
    std::filesystem::path tools = dir / "scrcpy";
    std::filesystem::path stdin_log = dir / "stdin.log";
    tests::Fixture f;

    Rig() {
        std::filesystem::create_directories(tools);
        tests::install_fake_tools(tools);
        tests::write_fake_scenario(
            tools, {{"adb", nlohmann::json::array({{{"args", {"-s", kSerial, "shell"}},
                                                    {"stdin_log", stdin_log.string()}}})}});
        f = tests::make_fixture(dir / "data");
        auto state = f.handle.state();
        state->config.with([&](config::AppConfig& c) { c.scrcpyDir = tools.string(); });
        session::SessionRecord r;
        r.id = "bench#1@1";
        r.device_id = "bench";
        r.alias = "Bench";
        r.connection_id = kSerial;
        r.started_at = 1;
        session::insert_record(*state, r);
    }
    ~Rig() { f.handle.state()->shells.remove_all(); }

    // Waits until the log holds at least `size` bytes.
    bool arrived(std::uintmax_t size) const {
        const auto end = Clock::now() + kBound;
        while (size_of(stdin_log) < size) {
            if (Clock::now() > end) return false;
            std::this_thread::yield();
        }
        return true;
    }
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

void BM_KeyPressWarmShell(benchmark::State& st) {
    Rig rig;
    const std::string session = "bench#1@1";
    // The warm-up a painted controller window starts; the first press then finds the shell.
    controller::warm_up(rig.f.handle, session);
    if (auto first = controller::cmd_key(rig.f.handle, session, "home");
        !first || !rig.arrived(sizeof("input keyevent 3\n") - 1)) {
        st.SkipWithError("the warm shell did not take the first press");
        return;
    }
    const std::uintmax_t line = sizeof("input keyevent 3\n") - 1;
    std::vector<double> reply_us, line_us;
    for (auto _ : st) {
        const auto before = size_of(rig.stdin_log);
        const auto start = Clock::now();
        auto reply = controller::cmd_key(rig.f.handle, session, "home");
        const auto replied = Clock::now();
        if (!reply) {
            st.SkipWithError(reply.error().dump().c_str());
            break;
        }
        if (!rig.arrived(before + line)) {
            st.SkipWithError("the line did not arrive");
            break;
        }
        const auto done = Clock::now();
        const auto us = [](Clock::duration d) {
            return std::chrono::duration<double, std::micro>(d).count();
        };
        reply_us.push_back(us(replied - start));
        line_us.push_back(us(done - start));
        st.SetIterationTime(std::chrono::duration<double>(done - start).count());
    }
    st.counters["reply_median_us"] = percentile(reply_us, 0.5);
    st.counters["reply_p99_us"] = percentile(reply_us, 0.99);
    st.counters["line_median_us"] = percentile(line_us, 0.5);
    st.counters["line_p99_us"] = percentile(line_us, 0.99);
}
BENCHMARK(BM_KeyPressWarmShell)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
