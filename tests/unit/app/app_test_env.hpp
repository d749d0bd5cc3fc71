#pragma once
// Shared fixtures of the application-core tests: one process-wide log sink in a temporary folder
// (the sink is set once per process, so every test reads the lines it caused after a mark), shrunk
// timings, no device status thread, and a fresh handle over a recording fake shell.
#include "app/handle.hpp"
#include "support/fake_shell.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace app_tests {

// The folder the process's log sink writes into.
std::filesystem::path log_folder();
// Every log line written so far, oldest first.
std::vector<std::string> all_log_lines();

// Remembers how many lines exist; `since()` returns the lines written after that, without the
// date and time prefix ("[LEVEL] [scope] message").
class LogMark {
public:
    LogMark();
    std::vector<std::string> since() const;

private:
    std::size_t count_;
};

// A fresh temporary folder, removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct Fixture {
    std::shared_ptr<tests::FakeShell> shell;
    app::AppHandle handle;
};

// A fake shell with its data folder in `data_dir`, a hidden "main" window and, when `with_state`,
// a registered AppState with the factory configuration and an empty TrayState.
Fixture make_fixture(const std::filesystem::path& data_dir, bool with_state = true);

// Resets the process-wide flags the tests change.
void reset_flags();

// Polls `pred` up to `timeout`.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

}  // namespace app_tests
