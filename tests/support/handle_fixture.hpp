#pragma once
// A fresh application handle over the recording fake shell, as most command tests need it.
#include "context/handle.hpp"
#include "support/fake_shell.hpp"

#include <filesystem>
#include <memory>

namespace tests {

struct Fixture {
    std::shared_ptr<FakeShell> shell;
    app::AppHandle handle;
};

// A fake shell with its data folder in `data_dir` and a hidden "main" window; when `with_state`,
// a registered AppState with the factory configuration.
Fixture make_fixture(const std::filesystem::path& data_dir, bool with_state = true);

}  // namespace tests
