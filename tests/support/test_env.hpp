#pragma once
// Small pieces of test set-up shared by the suites: a scoped environment variable and the fake
// `adb` / `scrcpy` tools installed into a scrcpy folder.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tests {

// Sets (or, with a null value, removes) an environment variable for the scope's lifetime and
// restores the old value afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Copies the scenario-driven fake tool from tests/fixtures/bin into `dir` as "adb" and
// "scrcpy", executable. `dir` must exist.
void install_fake_tools(const std::filesystem::path& dir);

// The fake tools in `dir` follow the scenario written here and log one JSON line per run.
void write_fake_scenario(const std::filesystem::path& dir, const nlohmann::json& scenario);
std::vector<nlohmann::json> fake_tool_runs(const std::filesystem::path& dir);

// Polls `pred` until it holds or `timeout` passes; its last answer.
bool eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// A TCP socket bound to an ephemeral port on 127.0.0.1, listening unless told otherwise.
struct LoopbackListener {
    int fd = -1;
    std::uint16_t port = 0;
    explicit LoopbackListener(bool listen_now = true);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
};

}  // namespace tests
