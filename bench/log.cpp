// A burst of 100 000 log lines through one sink (one write call per line).
#include "foundation/logger.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>

#include <stdlib.h>

namespace {

void BM_LogBurst(benchmark::State& state) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pw-bench-log-XXXXXX").string();
    std::filesystem::path root = ::mkdtemp(tmpl.data());
    const auto dir = logger::log_dir(root);
    const std::string message =
        "[server] INFO: Device: [Google] google Pixel 7 (Android 14) 设备已连接";
    for (auto _ : state) {
        logger::LogSink sink(dir, 7);
        for (int k = 0; k < 100000; ++k) sink.write("INFO", "session Pixel", message);
        state.PauseTiming();
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100000);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_LogBurst)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FormatLine(benchmark::State& state) {
    const logger::LocalDateTime at{{2025, 3, 7}, 9, 5, 3, 42};
    for (auto _ : state) {
        auto line = logger::format_line(at, "INFO", "device", "设备状态变化：已连接\n第二行");
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_FormatLine);

// The time stamp of every line: the local date and time with the zone rules looked up.
void BM_LocalNow(benchmark::State& state) {
    for (auto _ : state) {
        auto now = logger::local_now();
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_LocalNow);

}  // namespace

BENCHMARK_MAIN();
