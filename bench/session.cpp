// Session start and stop speed through the dispatcher, against the fake scrcpy: how long
// connect_device takes until the scrcpy it starts does its first own act, and how long twenty
// sessions take to start and to be stopped by disconnect_all, with no child left behind.
//
// The fake is a Python script, so its interpreter's start-up is part of every start measured here;
// a real scrcpy binary starts sooner. What the program adds is the difference to a bare spawn.
#include "app/dispatcher.hpp"
#include "app/wiring.hpp"
#include "runtime/child_process.hpp"
#include "support/devices.hpp"
#include "support/fake_adb_server.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Every wait on the program or the fake is bounded, so a hang ends the benchmark with an error.
constexpr auto kBound = 10s;

struct Answer {
    bool ok = false;
    nlohmann::ordered_json value;
    Clock::time_point at;  // when the reply was given
};

// Dispatches `cmd` as the main window would; the answer, waited for within `kBound`.
std::future<Answer> dispatch(const app::AppHandle& h, const std::string& cmd,
                             const nlohmann::json& args) {
    auto p = std::make_shared<std::promise<Answer>>();
    auto f = p->get_future();
    app::dispatch(h, "main", cmd, args, [p](bool ok, nlohmann::ordered_json value) {
        p->set_value({ok, std::move(value), Clock::now()});
    });
    return f;
}

std::optional<Answer> answer_of(std::future<Answer>& f) {
    if (f.wait_for(kBound) != std::future_status::ready) return std::nullopt;
    return f.get();
}

// A handle over the fake shell with `count` saved USB devices that the last probe and the fake adb
// server both list as ready, and a scrcpy folder of fake tools whose scrcpy follows `rule` for a
// session ("-s ..."). The folder, the server and ADB_SERVER_SOCKET go with the object.
struct Rig {
    tests::TempDir dir{"bench-session"};
    std::filesystem::path tools = dir / "scrcpy";
    tests::AdbServerSocket adb;
    std::shared_ptr<tests::FakeShell> shell;
    app::AppHandle handle;
    std::vector<std::string> ids;

    Rig(std::size_t count, const nlohmann::json& rule) {
        std::filesystem::create_directories(tools);
        tests::install_fake_tools(tools);
        tests::write_fake_scenario(tools, {{"scrcpy", nlohmann::json::array({rule})}});
        shell = std::make_shared<tests::FakeShell>(dir / "data");
        handle = app::make_handle(shell);
        auto cfg = config::AppConfig::fresh();
        cfg.scrcpyDir = tools.string();
        std::set<std::string> ready;
        std::string listed;
        for (std::size_t i = 0; i < count; ++i) {
            const auto id = fmt::format("d{:02}", i);
            const auto serial = fmt::format("BENCH{:02}", i);
            cfg.devices.push_back(tests::usb_device(id, fmt::format("Phone {}", i), serial));
            cfg.deviceList.manualOrder.push_back(id);
            ids.push_back(id);
            ready.insert(serial);
            listed += serial + "\tdevice\n";
        }
        auto state = std::make_shared<app::AppState>(cfg);
        state->adb_probe.lock()->ready = ready;
        adb.server().set_devices(listed);
        handle.register_state(state);
    }
    ~Rig() {
        // Whatever an interrupted iteration left running ends here, before the folder goes.
        auto left = dispatch(handle, "disconnect_all", nlohmann::json::object());
        (void)answer_of(left);
    }

    // The pids the fake scrcpy logged for sessions since the log was last cleared. A line still
    // being written is skipped; the next read has it.
    std::vector<int> session_pids() const {
        std::vector<int> pids;
        std::ifstream in(tools / "fake-log.jsonl");
        for (std::string line; std::getline(in, line);) {
            auto run = nlohmann::json::parse(line, nullptr, false);
            if (run.is_discarded() || run.value("tool", "") != "scrcpy") continue;
            const auto& argv = run["argv"];
            if (argv.empty() || argv[0] != "-s") continue;
            pids.push_back(run["pid"].get<int>());
        }
        return pids;
    }
    void clear_log() const { std::filesystem::remove(tools / "fake-log.jsonl"); }
};

// Our child, running or a zombie: /proc lists it with this process as its parent. A pid that the
// system has since given to an unrelated process does not count.
bool still_ours(int pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return false;
    return ppid == ::getpid();
}

// Polls until `pred` holds; false after `kBound`. The step is far below the times measured.
template <class Pred>
bool poll_until(Pred pred) {
    const auto end = Clock::now() + kBound;
    while (!pred()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

nlohmann::json connect_args(const std::string& id) {
    return {{"request", {{"deviceId", id}, {"args", {"--max-size=1024", "--no-audio"}}}}};
}

// The fake scrcpy alone, spawned as the launch spawns it (folder, null input, two pipes) but
// without the program around it: the floor under BM_ConnectToFirstAct.
void BM_BareSpawnToFirstAct(benchmark::State& state) {
    tests::TempDir dir("bench-session-bare");
    const auto tools = dir / "scrcpy";
    const auto mark = dir / "started";
    std::filesystem::create_directories(tools);
    tests::install_fake_tools(tools);
    tests::write_fake_scenario(
        tools,
        {{"scrcpy", nlohmann::json::array(
                        {{{"args_prefix", {"-s"}}, {"touch", mark.string()}, {"sleep", 60}}})}});
    runtime::SpawnOptions opts;
    opts.program = (tools / "scrcpy").string();
    opts.args = {"-s", "BENCH00", "--max-size=1024", "--no-audio"};
    opts.cwd = tools;
    opts.stdout_stream = runtime::Stdio::pipe();
    opts.stderr_stream = runtime::Stdio::pipe();
    std::vector<double> first_act;
    for (auto _ : state) {
        std::filesystem::remove(mark);
        const auto t0 = Clock::now();
        auto child = runtime::ChildProcess::spawn(opts);
        if (!child) {
            state.SkipWithError(child.error().c_str());
            break;
        }
        const bool started = poll_until([&] { return std::filesystem::exists(mark); });
        const auto t1 = Clock::now();
        (void)child->kill(SIGKILL);
        (void)child->wait();
        if (!started) {
            state.SkipWithError("the fake scrcpy did not start");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        first_act.push_back(ms(t1 - t0));
    }
    state.counters["first_act_median_ms"] = percentile(first_act, 0.5);
    state.counters["first_act_p99_ms"] = percentile(first_act, 0.99);
}
BENCHMARK(BM_BareSpawnToFirstAct)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// (a) connect_device for an idle USB device until the fake scrcpy has touched its file, and until
// the reply; then disconnect_device (its answer time is counted apart, not in the iteration time).
void BM_ConnectToFirstAct(benchmark::State& state) {
    tests::TempDir marks("bench-session-mark");
    const auto mark = marks / "started";
    Rig rig(1, {{"args_prefix", {"-s"}}, {"touch", mark.string()}, {"sleep", 60}});
    std::vector<double> first_act, reply, disconnected;
    auto round = [&]() -> std::optional<std::string> {
        std::filesystem::remove(mark);
        const auto t0 = Clock::now();
        auto connect = dispatch(rig.handle, "connect_device", connect_args(rig.ids[0]));
        const bool started = poll_until([&] { return std::filesystem::exists(mark); });
        const auto t1 = Clock::now();
        auto answer = answer_of(connect);
        if (!answer) return "connect_device hung";
        if (!answer->ok || !answer->value["outcomes"][0]["warning"].is_null())
            return answer->value.dump();
        if (!started) return "the fake scrcpy did not start";
        const auto t2 = Clock::now();
        auto disconnect = dispatch(rig.handle, "disconnect_device", {{"deviceId", rig.ids[0]}});
        auto stopped = answer_of(disconnect);
        if (!stopped) return "disconnect_device hung";
        if (!stopped->ok) return stopped->value.dump();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        first_act.push_back(ms(t1 - t0));
        reply.push_back(ms(answer->at - t0));
        disconnected.push_back(ms(stopped->at - t2));
        return std::nullopt;
    };
    for (auto _ : state) {
        if (auto failed = round()) {
            state.SkipWithError(failed->c_str());
            break;
        }
    }
    state.counters["first_act_median_ms"] = percentile(first_act, 0.5);
    state.counters["first_act_p99_ms"] = percentile(first_act, 0.99);
    state.counters["reply_median_ms"] = percentile(reply, 0.5);
    state.counters["reply_p99_ms"] = percentile(reply, 0.99);
    state.counters["disconnect_median_ms"] = percentile(disconnected, 0.5);
}
BENCHMARK(BM_ConnectToFirstAct)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// (b) connect_all for twenty devices until every fake scrcpy has logged its run, then
// disconnect_all until it answers; afterwards no pid the fakes logged may still be our child.
void BM_TwentyStartsThenDisconnectAll(benchmark::State& state) {
    constexpr std::size_t kSessions = 20;
    Rig rig(kSessions, {{"args_prefix", {"-s"}}, {"sleep", 60}});
    nlohmann::json requests = nlohmann::json::array();
    for (const auto& id : rig.ids) requests.push_back(connect_args(id)["request"]);
    std::vector<double> start, stop;
    // One round; the reason when it failed.
    auto round = [&]() -> std::optional<std::string> {
        rig.clear_log();
        const auto t0 = Clock::now();
        auto connect = dispatch(rig.handle, "connect_all", {{"requests", requests}});
        auto answer = answer_of(connect);
        if (!answer) return "connect_all hung";
        const auto& outcomes = answer->value["outcomes"];
        if (!answer->ok || outcomes.size() != kSessions ||
            !std::all_of(outcomes.begin(), outcomes.end(),
                         [](const auto& o) { return o["ok"] == true; }))
            return answer->value.dump();
        if (!poll_until([&] { return rig.session_pids().size() >= kSessions; }))
            return "not every fake scrcpy started";
        const auto t1 = Clock::now();
        auto disconnect = dispatch(rig.handle, "disconnect_all", nlohmann::json::object());
        auto stopped = answer_of(disconnect);
        if (!stopped) return "disconnect_all hung";
        const auto t2 = stopped->at;
        if (!stopped->ok) return stopped->value.dump();
        for (const auto& s : stopped->value)
            if (s["running"] == true) return "still running: " + s.dump();
        // disconnect_all has answered: every child it stopped must be reaped by now.
        for (int pid : rig.session_pids())
            if (still_ours(pid)) return fmt::format("child {} left after disconnect_all", pid);
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        start.push_back(ms(t1 - t0));
        stop.push_back(ms(t2 - t1));
        return std::nullopt;
    };
    for (auto _ : state) {
        if (auto failed = round()) {
            state.SkipWithError(failed->c_str());
            break;
        }
    }
    state.counters["start20_median_ms"] = percentile(start, 0.5);
    state.counters["stop20_median_ms"] = percentile(stop, 0.5);
    state.counters["stop20_max_ms"] = percentile(stop, 1.0);
}
BENCHMARK(BM_TwentyStartsThenDisconnectAll)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
