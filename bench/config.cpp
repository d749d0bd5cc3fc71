// Load, normalise and save a configuration with 200 devices and 200 app-parameter entries.
#include "foundation/config_file.hpp"
#include "foundation/config_json.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>

#include <stdlib.h>

namespace {

config::AppConfig big_config() {
    config::AppConfig c = config::AppConfig::fresh();
    for (int k = 0; k < 200; ++k) {
        config::Device d{fmt::format("dev-1700000000000-{}", k),
                         fmt::format("设备 {}", k),
                         k % 2 ? "wifi" : "usb",
                         k % 2 ? "" : fmt::format("SER{:05}", k),
                         k % 2 ? fmt::format("10.0.{}.{}", k / 250, k % 250) : "",
                         static_cast<std::uint16_t>(k % 2 ? 5555 : 0),
                         1700000000000ull + static_cast<std::uint64_t>(k)};
        c.deviceList.manualOrder.push_back(d.id);
        c.overrides[d.id] = {
            true, config::JsonValue::object({{"maxSize", 1920}, {"videoBitRate", "8M"}})};
        c.devices.push_back(std::move(d));
        c.appParams[fmt::format("com.example.app{}", k)] = {
            k % 3 == 0,
            config::JsonValue::object(
                {{"displayId", k}, {"turnScreenOff", true}, {"crop", "1080:1920:0:0"}})};
    }
    c.defaults =
        config::JsonValue::object({{"videoCodec", "h264"}, {"maxFps", 60}, {"audio", false}});
    return c;
}

void BM_LoadNormalizeSave(benchmark::State& state) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pw-bench-config-XXXXXX").string();
    std::filesystem::path dir = ::mkdtemp(tmpl.data());
    const auto path = dir / "config.json";
    const config::AppConfig big = big_config();
    if (!config::save_config_to(path, big)) state.SkipWithError("initial save failed");
    std::int64_t bytes = 0;
    for (auto _ : state) {
        auto cfg = config::load_config_from(path);  // read + parse + normalise
        if (!cfg) {
            state.SkipWithError(cfg.error().c_str());
            break;
        }
        auto saved = config::save_config_to(path, *cfg);  // serialise + atomic write with fsync
        benchmark::DoNotOptimize(saved);
        bytes += static_cast<std::int64_t>(std::filesystem::file_size(path));
    }
    state.SetBytesProcessed(bytes);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadNormalizeSave)->Unit(benchmark::kMillisecond);

void BM_ParseAndSerialiseInMemory(benchmark::State& state) {
    const std::string text = config::config_file_bytes(big_config());
    for (auto _ : state) {
        auto cfg = config::read_config_text(text);
        cfg->normalize();
        auto out = config::config_file_bytes(*cfg);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseAndSerialiseInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
