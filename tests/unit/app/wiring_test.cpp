// The production wiring: the device side's upcalls reach the real session registry.
#include "app/wiring.hpp"
#include "app_test_env.hpp"
#include "device/commands.hpp"
#include "device/status.hpp"
#include "runtime/child_process.hpp"
#include "support/devices.hpp"
#include "support/fake_shell.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Wiring, DeviceCommandsReachTheRealSessionRegistry) {
    app_tests::TempDir dir;
    auto shell = std::make_shared<tests::FakeShell>(dir.path());
    auto handle = app::make_handle(shell);
    EXPECT_NE(handle.lifecycle(), nullptr);
    auto cfg = config::AppConfig::fresh();
    cfg.devices.push_back(tests::usb_device("a", "Pixel", "R1"));
    cfg.deviceList.manualOrder = {"a"};
    handle.register_state(std::make_shared<app::AppState>(cfg));

    runtime::SpawnOptions sleeper;
    sleeper.program = "sleep";
    sleeper.args = {"30"};
    auto child = runtime::ChildProcess::spawn(sleeper);
    ASSERT_TRUE(child) << child.error();
    auto process = std::make_shared<runtime::ChildProcess>(std::move(*child));
    session::SessionRecord r;
    r.id = "a#1@1";
    r.device_id = "a";
    r.alias = "Pixel";
    r.connection_id = "R1";
    r.started_at = 1;
    r.child->process = process;
    handle.state()->sessions.lock()->emplace(r.id, r);

    // The registry says the device is mirrored.
    EXPECT_EQ(device::status_of_device(handle, "a"), "connected");

    auto deleted = device::cmd_delete_device(handle, "a");
    ASSERT_TRUE(deleted) << deleted.error().dump();
    EXPECT_TRUE(process->reaped()) << "the registry stopped the session's child";
    EXPECT_EQ(r.recorded_exit(), -1) << "and recorded its end";
    auto changed = shell->events_named("session-changed");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_TRUE(changed[0].payload.is_array());
    EXPECT_TRUE(changed[0].payload.empty());
}

}  // namespace
