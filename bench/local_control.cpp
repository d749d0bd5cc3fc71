// GET /v1/state on loopback: how long one answer of the local control server takes (framing
// checks, routing, admission with the token check, the state read on the blocking pool, the
// JSON record) next to a bare cpp-httplib server that answers "hello" on one GET route, the
// floor. Each is measured with one client that reuses its connection, with 32 clients at once
// (as many requests as the service lets in at a time) and with 64; the counters are the median
// and the 99th percentile of the answer times, in microseconds, and the share of answers that
// were refusals (the service answers 429 to a request beyond the 32 in flight, and ends that
// connection).
//
// The real RunningServer serves a scripted ControlOperations with a state of eight devices. The
// floor gets what the local control server has: 64 connection threads, a listen backlog of
// SOMAXCONN, keep-alive of 1 s and at most 5 requests per connection (httplib's default, kept by
// both), TCP_NODELAY.
#include "local_control/auth.hpp"
#include "local_control/operations.hpp"
#include "local_control/server.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 64;

class ScriptedOperations final : public local_control::ControlOperations {
  public:
    ScriptedOperations() {
        state_.statusSequence = 42;
        state_.probed = true;
        for (int i = 0; i < 8; ++i) {
            const auto n = std::to_string(i);
            state_.devices.push_back({"dev-" + n, "Phone " + n, i % 2 ? "wifi" : "usb",
                                      i % 2 ? "127.0.0.1:" + std::to_string(5555 + i) : "SER" + n,
                                      i == 0 ? "connected" : "idle"});
        }
    }
    local_control::dto::ExternalState state() override { return state_; }
    std::expected<local_control::dto::ExternalActionResult, local_control::ControlError> connect(
        const std::string&) override {
        return std::unexpected(local_control::ControlError::Code::device_not_found);
    }
    std::expected<local_control::dto::ExternalActionResult, local_control::ControlError> disconnect(
        const std::string&) override {
        return std::unexpected(local_control::ControlError::Code::device_not_found);
    }

  private:
    local_control::dto::ExternalState state_;
};

// Both servers for the whole run.
struct Servers {
    tests::TempDir dir{"bench-local-control"};
    std::unique_ptr<local_control::server::RunningServer> service;
    std::string token;
    httplib::Server floor;
    int floor_port = -1;
    std::thread floor_thread;

    ~Servers() {
        if (floor_thread.joinable()) {
            floor.stop();
            floor_thread.join();
        }
        if (service) (void)service->shutdown();
    }

    bool start() {
        auto auth = std::make_shared<local_control::auth::AuthManager>(
            dir / "external-control.json", std::nullopt);
        local_control::server::StartOptions options;
        // Every reading is 10 s after the one before, so the window of the rate limit (60
        // requests in 10 s) never fills: the figures are the answers', not the limit's.
        options.clock = [ticks = std::make_shared<std::atomic<std::int64_t>>(0)] {
            return Clock::time_point{} + std::chrono::seconds(10) * ticks->fetch_add(1);
        };
        auto started = local_control::server::RunningServer::start(
            std::make_shared<ScriptedOperations>(), auth, dir / "orvo-local.json", std::nullopt,
            std::move(options));
        if (!started) {
            std::fprintf(stderr, "local control server: %s\n",
                         std::string(started.error().message()).c_str());
            return false;
        }
        service = std::move(*started);
        token = nlohmann::json::parse(tests::slurp(dir / "orvo-local.json"))["token"]
                    .get<std::string>();

        floor.new_task_queue = [] { return new httplib::ThreadPool(kClients); };
        floor.set_keep_alive_timeout(1);
        floor.set_tcp_nodelay(true);
        floor.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        // httplib listens with a backlog of 5: 64 clients connecting at once overflow it and
        // wait out a SYN retransmission (1 s), which would measure the backlog, not the server.
        // Listening again on the bound socket raises it to what the local control listener has.
        int floor_fd = -1;
        floor.set_socket_options([&floor_fd](socket_t fd) {
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            floor_fd = fd;
        });
        floor_port = floor.bind_to_any_port("127.0.0.1");
        if (floor_port < 0 || floor_fd < 0 || ::listen(floor_fd, SOMAXCONN) != 0) {
            std::fprintf(stderr, "floor server: no port\n");
            return false;
        }
        // Bound and listening already: connections wait in the backlog until the loop runs.
        floor_thread = std::thread([this] { floor.listen_after_bind(); });
        return true;
    }
};

Servers* servers = nullptr;

// One client's answer times (microseconds), refusals and failed requests; each benchmark thread
// writes only its own, and thread 0 reads them all once every thread has left its loop.
struct Samples {
    std::vector<double> us;
    std::int64_t refused = 0;
    std::int64_t failed = 0;
};
std::array<Samples, kClients> samples;

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

enum class Target { Floor, Service };

void BM_GetState(benchmark::State& state, Target target) {
    Samples& mine = samples[static_cast<std::size_t>(state.thread_index())];
    mine = {};
    const bool service = target == Target::Service;
    httplib::Client client("127.0.0.1", service ? servers->service->port() : servers->floor_port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    if (service) client.set_bearer_token_auth(servers->token.c_str());
    const char* path = service ? "/v1/state" : "/hello";

    for (auto _ : state) {
        const auto begun = Clock::now();
        auto res = client.Get(path);
        const auto ended = Clock::now();
        // A failed request is counted, not a reason to leave the loop: every thread must reach
        // the loop's end together.
        if (!res) {
            ++mine.failed;
            continue;
        }
        benchmark::DoNotOptimize(res->body.data());
        if (res->status != 200) ++mine.refused;
        mine.us.push_back(std::chrono::duration<double, std::micro>(ended - begun).count());
    }

    if (state.thread_index() != 0) return;
    std::vector<double> all;
    std::int64_t refused = 0;
    std::int64_t failed = 0;
    for (int i = 0; i < state.threads(); ++i) {
        const Samples& s = samples[static_cast<std::size_t>(i)];
        all.insert(all.end(), s.us.begin(), s.us.end());
        refused += s.refused;
        failed += s.failed;
    }
    std::sort(all.begin(), all.end());
    state.counters["p50_us"] = percentile(all, 0.50);
    state.counters["p99_us"] = percentile(all, 0.99);
    state.counters["refused_pct"] =
        all.empty() ? 0 : 100.0 * static_cast<double>(refused) / static_cast<double>(all.size());
    state.counters["failed"] = static_cast<double>(failed);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    auto owned = std::make_unique<Servers>();
    if (!owned->start()) return 1;
    servers = owned.get();

    // One client, as many as the service lets in at once, and twice that.
    for (const int clients : {1, kClients / 2, kClients}) {
        const std::string load = clients == 1 ? "keep_alive" : "clients_" + std::to_string(clients);
        benchmark::RegisterBenchmark(("GetState/" + load + "/hello_floor").c_str(), BM_GetState,
                                     Target::Floor)
            ->Threads(clients)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("GetState/" + load + "/local_control").c_str(), BM_GetState,
                                     Target::Service)
            ->Threads(clients)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    servers = nullptr;
    owned.reset();
    benchmark::Shutdown();
    return 0;
}
