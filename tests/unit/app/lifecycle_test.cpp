#include "app/lifecycle.hpp"
#include "app/instance.hpp"
#include "app/timing.hpp"
#include "app/tray.hpp"
#include "app_test_env.hpp"
#include "device/status_thread.hpp"
#include "foundation/config_file.hpp"
#include "install/install_ctl.hpp"
#include "local_control/runtime.hpp"
#include "runtime/child_process.hpp"
#include "session/registry.hpp"
#include "support/fake_adb_server.hpp"
#include "support/proc_stat.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <csignal>

#include <unistd.h>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

std::shared_ptr<runtime::ChildProcess> sleeper() {
    runtime::SpawnOptions o;
    o.program = "sleep";
    o.args = {"30"};
    auto c = runtime::ChildProcess::spawn(o);
    EXPECT_TRUE(c.has_value());
    return std::make_shared<runtime::ChildProcess>(std::move(*c));
}

// The parent and state letter of a process, as /proc shows them.
std::optional<std::pair<int, char>> parent_and_state(int pid) {
    const auto s = tests::proc_stat(pid);
    if (!s) return std::nullopt;
    return std::pair{s->ppid, s->state};
}
bool our_live_child(int pid) {
    auto s = parent_and_state(pid);
    return s && s->first == ::getpid() && s->second != 'Z';
}
// Reaped: no process of ours, running or a zombie, has that pid.
bool gone_from_us(int pid) {
    auto s = parent_and_state(pid);
    return !s || s->first != ::getpid();
}

std::vector<std::string> only(const Lines& lines, const std::string& scope) {
    Lines out;
    for (const auto& l : lines)
        if (l.find("] [" + scope + "] ") != std::string::npos) out.push_back(l);
    return out;
}

class Lifecycle : public ::testing::Test {
  protected:
    void SetUp() override {
        app_tests::reset_flags();
        f = app_tests::make_fixture(dir.path() / "data", false);
        root = dir.path() / "data" / "Panelwright2";
    }
    void TearDown() override {
        // The reveal fallback armed by set-up outlives the test; without a main window it ends
        // silently instead of logging into the next test's lines.
        f.shell->close_window("main");
        app_tests::reset_seams();
        app_tests::reset_flags();
    }
    app_tests::TempDir dir;
    app_tests::Fixture f;
    fs::path root;
};

}  // namespace

TEST_F(Lifecycle, SetUpRunsItsStepsInOrderAndRemovesLeftovers) {
    const auto tools = dir.path() / "tools";
    auto cfg = config::AppConfig::fresh();
    cfg.scrcpyDir = (tools / "scrcpy-custom").string();
    cfg.window = config::WindowGeometry{800, 600, 100, 100};
    ASSERT_TRUE(config::save_config_to(root / "config.json", cfg));

    const std::vector<fs::path> doomed{
        root / ".staging-scrcpy-123" / "scrcpy",
        root / ".scrcpy-linux-x86_64-v5.0.1-backup-17" / "adb",
        tools / ".staging-scrcpy-9" / "part",
        root / "config.json.77-1-2.tmp",
        root / "external-control.json.5-6-7.tmp",
        root / "orvo-local.json.1-1-1.tmp",
        root / ".pw2-app-update-new.AppImage",
        root / ".pw2-app-update-backup-old",
    };
    const std::vector<fs::path> kept{
        root / ".scrcpy-no-marker" / "x",
        root / ".pw2-app-update-folder" / "inner",
        root / "notes.txt",
        root / "config.json.tmp.keep",
        tools / "keep",
    };
    for (const auto& p : doomed) touch(p);
    for (const auto& p : kept) touch(p);

    bool starter_saw_everything = false;
    app_tests::with_seams([&](app::Seams& s) {
        s.make_status_thread = [&](const app::AppHandle& h) {
            starter_saw_everything = h.state() && h.tray() && h.local_control();
            return std::unique_ptr<device::StatusThread>();
        };
    });

    app_tests::LogMark mark;
    app::setup(f.handle);
    const auto lines = mark.since();

    for (const auto& p : doomed) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p :
         {root / ".staging-scrcpy-123", root / ".scrcpy-linux-x86_64-v5.0.1-backup-17",
          tools / ".staging-scrcpy-9"})
        EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;

    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[INFO] [app] 应用启动 v2.9.0");
    const auto cleaned = only(lines, "app-update");
    EXPECT_EQ(std::set<std::string>(cleaned.begin(), cleaned.end()),
              (std::set<std::string>{"[INFO] [app-update] 已清理残留文件 " +
                                         (root / ".pw2-app-update-new.AppImage").string(),
                                     "[INFO] [app-update] 已清理残留文件 " +
                                         (root / ".pw2-app-update-backup-old").string()}));
    EXPECT_TRUE(only(lines, "config").empty());

    ASSERT_TRUE(f.handle.state());
    EXPECT_EQ(f.handle.state()->config.copy().scrcpyDir, cfg.scrcpyDir);
    ASSERT_TRUE(f.handle.tray());
    EXPECT_FALSE(f.handle.tray()->installed.load());
    ASSERT_TRUE(f.handle.local_control());
    EXPECT_EQ(f.handle.local_control()->status().dump(), R"({"status":"disabled"})");
    EXPECT_EQ(f.handle.local_control()->discovery_path(),
              std::optional<fs::path>(root / "orvo-local.json"));
    EXPECT_TRUE(starter_saw_everything) << "the status thread starts last";

    const auto calls = f.shell->calls();
    EXPECT_EQ(Lines(calls.begin(), calls.begin() + 2),
              (Lines{"set_inner_size_physical main 1000x720", "set_outer_position main 100,100"}));

    // The reveal fallback armed by set-up shows the still hidden window.
    EXPECT_TRUE(app_tests::eventually([&] { return f.shell->window("main")->visible; }));
    EXPECT_TRUE(app_tests::eventually([&] {
        auto l = mark.since();
        return std::find(l.begin(), l.end(),
                         "[WARN] [app] "
                         "前端未在期限内显示窗口（启动后仍未显示窗口），改由兜底显示（is_visible="
                         "Ok(false)）") != l.end();
    }));
}

TEST_F(Lifecycle, UpdateLeftoversAreClearedFolderByFolderInPathOrder) {
    // The folders are scanned sorted by path: the AppImage's folder here sorts before the data
    // root.
    const auto app_dir = dir.path() / "a-apps";
    touch(root / ".pw2-app-update-1");
    touch(app_dir / ".pw2-app-update-2");
    touch(app_dir / "Panelwright.AppImage");
    struct Env {
        explicit Env(const std::string& v) { ::setenv("APPIMAGE", v.c_str(), 1); }
        ~Env() { ::unsetenv("APPIMAGE"); }
    } env((app_dir / "Panelwright.AppImage").string());

    app_tests::LogMark mark;
    app::setup(f.handle);
    EXPECT_EQ(
        only(mark.since(), "app-update"),
        (Lines{"[INFO] [app-update] 已清理残留文件 " + (app_dir / ".pw2-app-update-2").string(),
               "[INFO] [app-update] 已清理残留文件 " + (root / ".pw2-app-update-1").string()}));
    EXPECT_TRUE(fs::exists(app_dir / "Panelwright.AppImage"));
}

TEST_F(Lifecycle, UnreadableConfigurationStartsWithFactorySettingsAndWarns) {
    touch(root / "config.json");
    std::ofstream(root / "config.json") << "{ not json";
    app_tests::LogMark mark;
    app::setup(f.handle);
    const auto lines = mark.since();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[INFO] [app] 应用启动 v2.9.0");
    EXPECT_TRUE(lines[1].starts_with("[WARN] [config] 读取配置失败，按出厂默认启动：")) << lines[1];
    EXPECT_EQ(f.handle.state()->config.copy(), config::AppConfig::fresh());
    EXPECT_TRUE(fs::exists(root / "config.json"))
        << "the unreadable file is left for the first save to move aside";
}

TEST_F(Lifecycle, WithoutDataRootNothingIsLoggedOrCleanedAndEverythingElseStarts) {
    f.shell->set_data_dir(std::nullopt);
    app_tests::LogMark mark;
    app::setup(f.handle);
    const auto lines = mark.since();
    EXPECT_TRUE(only(lines, "app").empty());
    EXPECT_TRUE(only(lines, "config").empty());
    ASSERT_TRUE(f.handle.state());
    ASSERT_TRUE(f.handle.local_control());
    EXPECT_FALSE(f.handle.local_control()->discovery_path().has_value());
    EXPECT_EQ(f.handle.local_control()->auth(), nullptr);
}

TEST_F(Lifecycle, ExitRequestRecordsTheGeometryThenSavesTheConfiguration) {
    app::setup(f.handle);
    auto* w = f.shell->window("main");
    w->inner = {1300, 860};
    w->position = {21, 34};
    app::on_exit_requested(f.handle);
    EXPECT_TRUE(instance::EXITING.load());
    std::ifstream in(root / "config.json");
    auto saved = nlohmann::json::parse(in);
    EXPECT_EQ(saved["window"],
              (nlohmann::json{{"width", 1300}, {"height", 860}, {"x", 21}, {"y", 34}}));
}

TEST_F(Lifecycle, FinalExitStopsShellsSessionsAndTheTrayIconThenLogsLast) {
    app::setup(f.handle);
    auto state = f.handle.state();

    session::SessionRecord rec;
    rec.id = "d1#1@1";
    rec.device_id = "d1";
    rec.alias = "手机";
    rec.child->process = sleeper();
    rec.pid = static_cast<std::uint32_t>(rec.child->process->pid());
    state->sessions.with([&](auto& m) { m[rec.id] = rec; });

    // A real pooled adb shell, started through the fake adb and still reading its input.
    const auto tools = dir.path() / "tools";
    fs::create_directories(tools);
    tests::install_fake_tools(tools);
    tests::write_fake_scenario(
        tools, {{"adb", nlohmann::json::array({{{"args", {"-s", "serial-1", "shell"}},
                                                {"stdin_log", (tools / "stdin.log").string()}}})}});
    int shell_pid = -1;
    {
        auto lease = state->shells.ensure("serial-1", tools);
        ASSERT_TRUE(lease) << lease.error().to_json().dump();
        shell_pid = lease->pid();
    }
    ASSERT_TRUE(our_live_child(shell_pid));

    f.handle.tray()->icon = app::TrayIcon{};
    f.handle.tray()->installed = true;

    app_tests::LogMark mark;
    app::on_final_exit(f.handle);

    EXPECT_TRUE(rec.child->process->reaped()) << "the scrcpy child was stopped";
    EXPECT_TRUE(gone_from_us(shell_pid)) << "the pooled adb shell was killed and waited for";
    EXPECT_TRUE(state->shells.connection_ids().empty());
    EXPECT_EQ(state->sessions.with([](auto& m) { return m.size(); }), 1u) << "records stay";
    EXPECT_FALSE(f.handle.tray()->installed.load());
    EXPECT_FALSE(f.handle.tray()->copy_icon().has_value());

    const auto lines = mark.since();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "[INFO] [tray] 托盘图标已移除");
    EXPECT_EQ(lines.back(), "[INFO] [app] 应用退出");
}

// The process exit joins the blocking pool the downloads run on: the final exit cancels a running
// scrcpy install and a running application update download, and returns only once each has let
// go of its handle.
TEST_F(Lifecycle, FinalExitCancelsRunningDownloadsAndWaitsForThemToEnd) {
    using Slot = app::Locked<std::shared_ptr<download::InstallCtl>> app::AppState::*;
    const struct {
        Slot slot;
        const char* line;
    } cases[] = {
        {&app::AppState::install_ctl, "[INFO] [env] 应用退出：取消正在进行的运行环境获取"},
        {&app::AppState::app_update_ctl, "[INFO] [update] 应用退出：取消正在进行的应用更新下载"},
    };
    app::setup(f.handle);
    auto state = f.handle.state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto& slot = (*state).*(c.slot);
        auto ctl = std::make_shared<download::InstallCtl>();
        slot.with([&](auto& s) { s = ctl; });
        std::atomic<bool> wound_down{false};
        // Stands for the download's thread: it runs until a cancel (or its own bound), takes a
        // moment to wind down, then withdraws its handle as the commands do.
        std::thread run([&slot, &wound_down, ctl = std::move(ctl)]() mutable {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (ctl->peek() != download::InstallRequest::Cancel &&
                   std::chrono::steady_clock::now() < give_up) {
                const auto seen = ctl->notifications();
                if (ctl->peek() == download::InstallRequest::Cancel) break;
                ctl->wait_since(seen, give_up);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            wound_down = true;
            slot.with([&](auto& s) { s.reset(); });
            ctl.reset();
        });
        app_tests::LogMark mark;
        app::on_final_exit(f.handle);
        EXPECT_TRUE(wound_down.load()) << "the exit went on while the download still ran";
        run.join();
        const auto lines = mark.since();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
        for (const auto& line : lines)
            EXPECT_EQ(line.find("内未结束"), std::string::npos)
                << "a run that wound down is reported as not ended: " << line;
        EXPECT_EQ(lines.back(), "[INFO] [app] 应用退出");
    }
}

// An install that does not end is waited for only so long; the exit goes on and says so.
TEST_F(Lifecycle, FinalExitWaitsForACancelledInstallOnlyWithinItsBound) {
    app::setup(f.handle);
    auto state = f.handle.state();
    const auto saved = app::timing();
    auto t = saved;
    t.install_cancel_at_exit = std::chrono::milliseconds(100);
    app::set_timing(t);
    // The test keeps a copy of the handle: the install never lets go of it.
    auto ctl = std::make_shared<download::InstallCtl>();
    state->install_ctl.with([&](auto& slot) { slot = ctl; });
    app_tests::LogMark mark;
    app::on_final_exit(f.handle);
    app::set_timing(saved);
    EXPECT_EQ(ctl->peek(), download::InstallRequest::Cancel);
    const auto lines = mark.since();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[WARN] [env] 应用退出：运行环境获取在 100 ms 内未结束"),
              lines.end());
    EXPECT_EQ(lines.back(), "[INFO] [app] 应用退出");
}

TEST_F(Lifecycle, BareExitLogsOnlyTheLastLine) {
    app::setup(f.handle);
    // The set-up's reveal fallback has shown the window (and logged why) before the mark.
    ASSERT_TRUE(app_tests::eventually([&] { return f.shell->window("main")->visible; }));
    app_tests::LogMark mark;
    app::on_final_exit(f.handle);
    EXPECT_EQ(mark.since(), (Lines{"[INFO] [app] 应用退出"}));
}

TEST(BoundedWait, AHungStepCannotHoldTheExit) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(app::run_bounded([gate] { gate.wait(); }, std::chrono::milliseconds(50)));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(50));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    release.set_value();
    EXPECT_TRUE(app::run_bounded([] {}, std::chrono::milliseconds(1000)));
}

namespace {

// The status thread belongs to the lifecycle: set-up starts it once, the final exit stops it.
TEST_F(Lifecycle, TheStatusThreadRunsFromSetUpToTheFinalExit) {
    tests::FakeAdbServer server;
    server.set_devices("");
    tests::ScopedEnv socket("ADB_SERVER_SOCKET", server.socket_env().c_str());
    app_tests::with_seams(
        [](app::Seams& s) { s.make_status_thread = app::default_seams().make_status_thread; });
    app::setup(f.handle);
    ASSERT_TRUE(server.wait_trackers(1, 5000));
    auto& life = *f.handle.lifecycle();
    EXPECT_TRUE(life.status_thread_running());
    life.start_status_thread(f.handle);  // a second start leaves the one thread
    EXPECT_TRUE(life.status_thread_running());
    app::on_final_exit(f.handle);
    EXPECT_FALSE(life.status_thread_running());
    // Stopped means its tracking connection is gone, not merely asked to go.
    EXPECT_TRUE(
        app_tests::eventually([&] { return server.trackers() == 0; }, std::chrono::seconds(5)));
}

// Nothing set-up registers holds the handle back: once the final exit has run and the last copy
// of the handle is gone, every record is freed, with the status thread and the local control
// service having run. A record that kept a copy of the handle would be a cycle, kept for good.
TEST_F(Lifecycle, TheRecordsAreFreedWithTheLastHandleAfterTheFinalExit) {
    tests::FakeAdbServer server;
    server.set_devices("");
    tests::ScopedEnv socket("ADB_SERVER_SOCKET", server.socket_env().c_str());
    app_tests::with_seams(
        [](app::Seams& s) { s.make_status_thread = app::default_seams().make_status_thread; });
    auto cfg = config::AppConfig::fresh();
    cfg.externalControl.orvoEnabled = true;
    ASSERT_TRUE(config::save_config_to(root / "config.json", cfg));

    app::setup(f.handle);
    ASSERT_TRUE(server.wait_trackers(1, 5000));
    ASSERT_TRUE(app_tests::eventually(
        [&] { return f.handle.local_control()->status().value("status", "") == "running"; },
        std::chrono::seconds(10)))
        << f.handle.local_control()->status().dump();
    std::weak_ptr<app::AppState> state = f.handle.state();
    std::weak_ptr<app::TrayState> tray = f.handle.tray();
    std::weak_ptr<local_control::LocalControlRuntime> lc = f.handle.local_control();
    std::weak_ptr<app::Lifecycle> life = f.handle.lifecycle();

    app::on_final_exit(f.handle);
    f.shell->close_window("main");  // the reveal fallback, should it still wait, ends at once
    f.handle = app::AppHandle();
    EXPECT_TRUE(app_tests::eventually(
        [&] { return state.expired() && tray.expired() && lc.expired() && life.expired(); },
        std::chrono::seconds(5)))
        << "state " << state.use_count() << ", tray " << tray.use_count() << ", local control "
        << lc.use_count() << ", lifecycle " << life.use_count();
}

}  // namespace
