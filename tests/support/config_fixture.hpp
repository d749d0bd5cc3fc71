#pragma once
// A handle over the fake shell whose state and config.json both hold a given configuration, for
// the tests of the configuration writers.
#include "context/handle.hpp"
#include "foundation/config_file.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace tests {

struct ConfigFixture {
    TempDir dir{"config"};
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>(dir.path());
    app::AppHandle handle{shell};
    std::filesystem::path file = dir.path() / "Panelwright2" / "config.json";

    explicit ConfigFixture(config::AppConfig cfg = config::AppConfig::fresh()) {
        handle.register_state(std::make_shared<app::AppState>(cfg));
        EXPECT_TRUE(config::save_config_to(file, cfg).has_value());
    }
    config::AppConfig memory() { return handle.state()->config.copy(); }
};

// The factory configuration with one USB device "d1" ("Phone", serial "S1") at revision 5.
inline config::AppConfig config_with_device() {
    config::AppConfig c = config::AppConfig::fresh();
    c.devices = {config::Device{"d1", "Phone", "usb", "S1", "", 0, {}}};
    c.deviceList.manualOrder = {"d1"};
    c.deviceList.revision = 5;
    return c;
}

}  // namespace tests
