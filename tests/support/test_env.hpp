#pragma once
// Small pieces of test set-up shared by the suites: a scoped environment variable and the fake
// `adb` / `scrcpy` tools installed into a scrcpy folder.
#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace tests
