// The shell's promise to callers off the event-loop thread: an answer when the loop runs, a
// bounded wait and an error when it is blocked, and no wait at all once it has ended. Runs on
// the offscreen platform; no window is created.
#include "shell_qt/qt_shell.hpp"
#include "shell_qt/bridge.hpp"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

QApplication& qt_app() {
    static int argc = 1;
    static char arg0[] = "test_shell_qt";
    static char* argv[] = {arg0, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Serves events on this (the loop) thread until `f` is ready.
template <class T>
T serve_until(std::future<T>& f) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (f.wait_for(0ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return f.get();
}

TEST(CrossThread, WorkerGetsTheLoopsAnswer) {
    qt_app();
    shell_qt::QtShell shell(shell_qt::PackageInfo{}, nullptr, shell_qt::ShellTiming{2000ms});
    EXPECT_TRUE(shell.on_event_loop_thread());
    auto worker = std::async(std::launch::async, [&] {
        return std::make_pair(shell.on_event_loop_thread(), shell.monitors().size());
    });
    const auto [on_loop, monitors] = serve_until(worker);
    EXPECT_FALSE(on_loop);
    EXPECT_GE(monitors, 1u);  // the offscreen platform has one screen
}

TEST(CrossThread, BlockedLoopMeansABoundedWaitAndAnError) {
    qt_app();
    shell_qt::QtShell shell(shell_qt::PackageInfo{}, nullptr, shell_qt::ShellTiming{100ms});
    // The loop thread is busy (here: blocked on the worker itself, as an exit step may be).
    const auto started = std::chrono::steady_clock::now();
    auto worker = std::async(std::launch::async, [&] { return shell.is_visible("main"); });
    const auto result = worker.get();
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "事件循环无响应");
    EXPECT_LT(waited, 2s);
    QCoreApplication::processEvents();  // the late call runs harmlessly
}

TEST(CrossThread, EventsNeverWaitForTheLoop) {
    qt_app();
    shell_qt::QtShell shell(shell_qt::PackageInfo{}, nullptr, shell_qt::ShellTiming{5000ms});
    const auto started = std::chrono::steady_clock::now();
    auto worker = std::async(std::launch::async, [&] {
        return shell.emit_all("device-status", {{"a", 1}});
    });
    EXPECT_TRUE(worker.get().has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    QCoreApplication::processEvents();
}

TEST(CrossThread, AfterTheLoopEndedCallsFailAtOnce) {
    qt_app();
    shell_qt::QtShell shell(shell_qt::PackageInfo{}, nullptr, shell_qt::ShellTiming{5000ms});
    shell.tear_down();
    const auto started = std::chrono::steady_clock::now();
    auto worker =
        std::async(std::launch::async, [&] { return shell.create_window(app::WindowSpec{}); });
    const auto result = worker.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "事件循环已结束");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(CrossThread, TimedOutLookupLeavesNoDanglingLabel) {
    qt_app();
    shell_qt::QtShell shell(shell_qt::PackageInfo{}, nullptr, shell_qt::ShellTiming{50ms});
    auto worker = std::async(std::launch::async, [&] {
        // A label long enough to live on the heap, gone once the call has returned.
        return shell.has_window(std::string(200, 'x'));
    });
    EXPECT_FALSE(worker.get());
    QCoreApplication::processEvents();  // the late lookup runs on its own copy
}

// The bridge hands each answer to the page exactly as the router produced it, once, and only to
// the document that made the call.
TEST(Bridge, AnswersReachTheCallingDocumentOnly) {
    qt_app();
    std::vector<std::pair<std::string, shell_qt::Bridge::Reply>> calls;
    shell_qt::Bridge bridge(
        "controller-1-2",
        [&](const std::string& label, const std::string& command, const std::string& args,
            shell_qt::Bridge::Reply r) {
            EXPECT_EQ(label, "controller-1-2");
            calls.emplace_back(command + " " + args, std::move(r));
        },
        nullptr);
    struct Answer {
        int id;
        bool ok;
        std::string json;
    };
    std::vector<Answer> spy;
    QObject::connect(&bridge, &shell_qt::Bridge::replied,
                     [&](int id, bool ok, const QString& json) {
                         spy.push_back({id, ok, json.toStdString()});
                     });

    bridge.invoke(1, "get_config", "{}");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "get_config {}");
    // Answered from a worker thread: delivered on the bridge's thread, byte for byte.
    std::thread([&] {
        calls[0].second(false, R"({"code":"error.internal","detail":"x"})");
    }).join();
    QCoreApplication::processEvents();
    ASSERT_EQ(spy.size(), 1u);
    EXPECT_EQ(spy[0].id, 1);
    EXPECT_EQ(spy[0].ok, false);
    EXPECT_EQ(spy[0].json, R"({"code":"error.internal","detail":"x"})");

    // A slow call of the old document answers after a reload, whose own first call has the same id.
    bridge.invoke(2, "list_devices", "{}");
    bridge.new_document();
    bridge.invoke(2, "get_config", "{}");
    calls[1].second(true, "\"old document\"");
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.size(), 1u) << "an answer of the old document reached the new one";
    calls[2].second(true, "{\"a\":1}");
    QCoreApplication::processEvents();
    ASSERT_EQ(spy.size(), 2u);
    EXPECT_EQ(spy[1].id, 2);
    EXPECT_EQ(spy[1].json, "{\"a\":1}");
}

TEST(Windows, UnknownLabelsAreErrorsNotCrashes) {
    qt_app();
    shell_qt::QtShell shell(shell_qt::PackageInfo{}, nullptr);
    EXPECT_FALSE(shell.has_window("main"));
    EXPECT_TRUE(shell.window_labels().empty());
    for (const auto& r :
         {shell.show_window("nope"), shell.hide_window("nope"), shell.close_window("nope"),
          shell.focus_window("nope"), shell.set_always_on_top("nope", true)}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "未找到窗口 nope");
    }
    EXPECT_FALSE(shell.inner_size("nope"));
    EXPECT_FALSE(shell.current_monitor("nope"));
    EXPECT_EQ(shell.app_version(), "2.9.0");
}

// Quitting destroys the main window while controller windows may still be open: the program must
// leave then too, not run on without its main window.
TEST(Windows, TheMainOrTheLastWindowClosingEndsTheProgram) {
    struct Case {
        const char* gone;
        bool any_left;
        bool exits;
    };
    for (const Case c :
         {Case{"main", true, true}, Case{"main", false, true}, Case{"controller-41-7", true, false},
          Case{"controller-41-7", false, true}, Case{"mainx", true, false}}) {
        EXPECT_EQ(shell_qt::exits_after_close(c.gone, c.any_left), c.exits)
            << c.gone << (c.any_left ? " with windows left" : " as the last window");
    }
}

}  // namespace
