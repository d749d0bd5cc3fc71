// The local control service across the program's life: set-up starts it when the loaded
// configuration has it on, and the final exit stops it to completion before returning.
#include "app/lifecycle.hpp"
#include "app_test_env.hpp"
#include "foundation/config_file.hpp"
#include "local_control/runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(RuntimeExit, SetUpStartsTheServiceAndTheFinalExitStopsItBeforeReturning) {
    app_tests::reset_flags();
    app_tests::TempDir dir;
    auto f = app_tests::make_fixture(dir.path() / "data", false);
    const fs::path root = dir.path() / "data" / "Panelwright2";
    auto cfg = config::AppConfig::fresh();
    cfg.externalControl.orvoEnabled = true;
    ASSERT_TRUE(config::save_config_to(root / "config.json", cfg));

    app::setup(f.handle);
    auto lc = f.handle.local_control();
    ASSERT_TRUE(lc);
    ASSERT_TRUE(app_tests::eventually(
        [&] { return lc->status().value("status", std::string()) == "running"; },
        std::chrono::seconds(10)))
        << lc->status().dump();
    EXPECT_TRUE(fs::exists(root / "orvo-local.json"));
    EXPECT_TRUE(fs::exists(root / "external-control.json"));

    app::on_final_exit(f.handle);
    EXPECT_EQ(lc->status().dump(), R"({"status":"disabled"})");
    EXPECT_FALSE(fs::exists(root / "orvo-local.json"));
    EXPECT_FALSE(fs::exists(root / "external-control.json"));

    f.shell->close_window("main");
    app_tests::reset_seams();
    app_tests::reset_flags();
}

}  // namespace
