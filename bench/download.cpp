// Download speed from a local server: a 30 MB body streamed into a file by the HTTP client
// beside `curl` fetching the same URL, and how long a cancel takes to end a transfer that waits
// for its next chunk.
#include "install/http_client.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>

namespace {

constexpr std::size_t kBody = 30u << 20;

std::string body() {
    std::string s(kBody, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 131);
    return s;
}

void BM_DownloadToFile30MB(benchmark::State& state) {
    tests::HttpServer server;
    server.file("/big", body());
    tests::TempDir dir("bench-download");
    auto client = download::http_client();
    if (!client) {
        state.SkipWithError(client.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto r = download::download_to_file(*client, server.url("/big"), dir.path() / "big",
                                            nullptr, {});
        if (!r) state.SkipWithError(r.error().failure.message.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_DownloadToFile30MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same transfer by the curl program, for comparison.
void BM_CurlProgram30MB(benchmark::State& state) {
    if (std::system("command -v curl >/dev/null 2>&1") != 0) {
        state.SkipWithError("curl is not installed");
        return;
    }
    tests::HttpServer server;
    server.file("/big", body());
    tests::TempDir dir("bench-download");
    const std::string cmd =
        "curl -s -o '" + (dir.path() / "big").string() + "' --noproxy '*' " + server.url("/big");
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_CurlProgram30MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// From request_cancel to download_to_file returning, while the server holds back the rest.
void BM_CancelEndsAWaitingTransfer(benchmark::State& state) {
    tests::TempDir dir("bench-download");
    for (auto _ : state) {
        // A stalled answer keeps a server worker until the server goes: one server per round.
        tests::HttpServer server;
        server.stall("/stalls", std::string(256 * 1024, 'x'), 64 * 1024);
        auto client = download::http_client();
        download::InstallCtl ctl;
        std::mutex mu;
        std::condition_variable cv;
        bool started = false;
        auto running = std::async(std::launch::async, [&] {
            return download::download_to_file(*client, server.url("/stalls"), dir.path() / "f",
                                              &ctl, [&](std::uint64_t written, auto) {
                                                  if (written < 64 * 1024) return;
                                                  std::lock_guard lk(mu);
                                                  started = true;
                                                  cv.notify_all();
                                              });
        });
        {
            std::unique_lock lk(mu);
            cv.wait(lk, [&] { return started; });
        }
        const auto t0 = std::chrono::steady_clock::now();
        ctl.request_cancel();
        running.get();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_CancelEndsAWaitingTransfer)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
