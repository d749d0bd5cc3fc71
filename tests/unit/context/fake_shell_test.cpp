#include "support/fake_shell.hpp"

#include <gtest/gtest.h>

TEST(FakeShell, RecordsWindowOperationsAndEvents) {
    tests::FakeShell shell("/tmp/pw-fake");
    app::WindowSpec spec;
    spec.label = "main";
    spec.page = "index.html";
    ASSERT_TRUE(shell.create_window(spec).has_value());
    EXPECT_FALSE(shell.create_window(spec).has_value());
    ASSERT_TRUE(shell.show_window("main").has_value());
    EXPECT_TRUE(shell.is_visible("main").value());
    EXPECT_FALSE(shell.show_window("nope").has_value());
    shell.emit_all("device-status", {{"statusSequence", 1}});
    EXPECT_EQ(shell.events_named("device-status").size(), 1u);
    shell.fail_window_ops("main", "broken");
    EXPECT_EQ(shell.hide_window("main").error(), "broken");
}

TEST(FakeShell, QueuedEventLoopRunsOnPump) {
    tests::FakeShell shell;
    shell.set_queue_event_loop(true);
    int ran = 0;
    shell.run_on_event_loop([&] { ++ran; });
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(shell.pump(), 1u);
    EXPECT_EQ(ran, 1);
}
