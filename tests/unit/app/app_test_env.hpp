#pragma once
// Shared fixtures of the application-core tests: the process log read back after a mark, shrunk
// timings, no device status thread, and a fresh handle with the production wiring over a
// recording fake shell.
#include "app/seams.hpp"
#include "context/handle.hpp"
#include "support/fake_shell.hpp"
#include "support/handle_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace app_tests {

using tests::all_log_lines;
using tests::eventually;
using tests::Fixture;
using tests::LogMark;

class TempDir : public tests::TempDir {
  public:
    TempDir() : tests::TempDir("app") {}
};

// A fake shell with its data folder in `data_dir`, a hidden "main" window, the production
// upcalls and, when `with_state`, a registered AppState with the factory configuration and an
// empty TrayState.
Fixture make_fixture(const std::filesystem::path& data_dir, bool with_state = true);

// The core's seams as the tests have them: the production ones but no device status thread.
app::Seams test_seams();
void reset_seams();
// Changes entries of the seams in force.
void with_seams(const std::function<void(app::Seams&)>& change);

// Resets the process-wide flags the tests change.
void reset_flags();

}  // namespace app_tests
