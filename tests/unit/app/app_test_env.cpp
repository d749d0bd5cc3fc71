#include "app_test_env.hpp"

#include "app/instance.hpp"
#include "app/lifecycle.hpp"
#include "app/seams.hpp"
#include "app/timing.hpp"
#include "app/tray.hpp"
#include "app/wiring.hpp"
#include "device/status_thread.hpp"

#include <gtest/gtest.h>

namespace app_tests {

namespace {

class Env : public ::testing::Environment {
  public:
    void SetUp() override {
        tests::log_folder();
        app::Timing t;
        t.relaunch_poll = std::chrono::milliseconds(5);
        t.relaunch_timeout = std::chrono::milliseconds(300);
        t.presenter_window_interval = std::chrono::milliseconds(2);
        t.presenter_log_interval = std::chrono::milliseconds(2);
        t.presenter_visible_interval = std::chrono::milliseconds(2);
        t.reveal_after_setup = std::chrono::milliseconds(20);
        t.reveal_after_page_load = std::chrono::milliseconds(5);
        t.geometry_debounce = std::chrono::milliseconds(40);
        t.session_grace_at_exit = std::chrono::milliseconds(200);
        app::set_timing(t);
        reset_seams();
    }
};

[[maybe_unused]] const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

}  // namespace

app::Seams test_seams() {
    // No test of the core reaches an adb server through a status thread of its own.
    auto seams = app::default_seams();
    seams.make_status_thread = [](const app::AppHandle&) {
        return std::unique_ptr<device::StatusThread>();
    };
    return seams;
}

void reset_seams() {
    app::set_seams(test_seams());
}

void with_seams(const std::function<void(app::Seams&)>& change) {
    app::Seams seams = *app::seams();
    change(seams);
    app::set_seams(std::move(seams));
}

Fixture make_fixture(const std::filesystem::path& data_dir, bool with_state) {
    Fixture f = tests::make_fixture(data_dir, with_state);
    f.handle.set_upcalls(app::default_upcalls());
    f.handle.register_lifecycle(std::make_shared<app::Lifecycle>());
    if (with_state) f.handle.register_tray(std::make_shared<app::TrayState>());
    return f;
}

void reset_flags() {
    instance::EXITING.store(false);
    tray::USER_HIDDEN.store(false);
}

}  // namespace app_tests
