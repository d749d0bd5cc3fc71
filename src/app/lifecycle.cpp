// The life of the process: the relaunch wait, set-up in its fixed order, the exit request and the
// final exit, and the hooks the window shell calls.
#include "app/lifecycle.hpp"

#include "app/instance.hpp"
#include "app/presentation.hpp"
#include "app/seams.hpp"
#include "app/timing.hpp"
#include "app/tray.hpp"
#include "app/window_state.hpp"
#include "context/data_root.hpp"
#include "context/tool_folder.hpp"
#include "device/status_thread.hpp"
#include "foundation/config_file.hpp"
#include "foundation/fs_atomic.hpp"
#include "foundation/logger.hpp"
#include "install/app_update/download.hpp"
#include "install/assets.hpp"
#include "install/install_ctl.hpp"
#include "install/verified_download.hpp"
#include "local_control/auth.hpp"
#include "local_control/credentials.hpp"
#include "local_control/runtime.hpp"
#include "runtime/executor.hpp"
#include "session/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace app {

Lifecycle::Lifecycle() = default;

Lifecycle::~Lifecycle() {
    stop();
}

void Lifecycle::start_status_thread(const AppHandle& handle) {
    std::lock_guard lk(mu_);
    if (!status_) status_ = seams()->make_status_thread(handle);
}

void Lifecycle::stop_status_thread() {
    std::unique_ptr<device::StatusThread> doomed;
    {
        std::lock_guard lk(mu_);
        doomed = std::move(status_);
    }
    doomed.reset();  // stops and joins, outside the lock
}

bool Lifecycle::status_thread_running() const {
    std::lock_guard lk(mu_);
    return status_ != nullptr;
}

bool Lifecycle::start_presenter(std::function<void(std::stop_token)> fn) {
    return presenters_.start(std::move(fn));
}

void Lifecycle::stop() {
    presenters_.stop_and_join();
    stop_status_thread();
}

Lifecycle& lifecycle_of(const AppHandle& handle) {
    static std::mutex mu;
    std::lock_guard lk(mu);
    if (!handle.lifecycle()) handle.register_lifecycle(std::make_shared<Lifecycle>());
    return *handle.lifecycle();
}

namespace {

std::optional<std::filesystem::path> own_program_dir() {
    auto exe = app_update::running_program_path();
    if (!exe || !exe->has_parent_path()) return std::nullopt;
    return exe->parent_path();
}

// Deletes ".pw2-app-update-…" files (the backup prefix shares it) in the data root, the program's
// folder and the AppImage's folder, each folder once.
void remove_update_leftovers(const std::filesystem::path& data_root) {
    std::vector<std::filesystem::path> dirs{data_root};
    if (auto own = own_program_dir()) dirs.push_back(*own);
    if (const char* appimage = std::getenv("APPIMAGE")) {
        std::filesystem::path p(appimage);
        if (p.has_parent_path()) dirs.push_back(p.parent_path());
    }
    // Sorted and without duplicates, so each folder is scanned once.
    if (dirs.size() >= 2) {
        std::sort(dirs.begin(), dirs.end());
        dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    }
    for (const auto& dir : dirs) {
        std::error_code ec;
        std::filesystem::directory_iterator it(dir, ec), end;
        if (ec) continue;
        std::vector<std::filesystem::path> doomed;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            const std::string name = it->path().filename().string();
            if (name.starts_with(".pw2-app-update-")) doomed.push_back(it->path());
        }
        for (const auto& p : doomed) {
            // unlink, not a recursive removal: a folder of that name stays.
            if (::unlink(p.c_str()) == 0)
                logger::info("app-update", fmt::format("已清理残留文件 {}", p.string()));
        }
    }
}

void remove_leftovers(const std::filesystem::path& data_root, const config::AppConfig& cfg) {
    download::cleanup_stale_staging(data_root);
    if (auto dir = scrcpy::resolve_scrcpy_dir(data_root, cfg.scrcpyDir);
        dir && dir->has_parent_path()) {
        const auto parent = dir->parent_path();
        if (parent != data_root) download::cleanup_stale_staging(parent);
    }
    for (const char* name : {"config.json", "external-control.json", "orvo-local.json"})
        fs_atomic::cleanup_stale(data_root, name);
    remove_update_leftovers(data_root);
}

// Cancels a running scrcpy install and a running download of an application update, and waits,
// at most `bound` for both together, until each run has let go of its control handle (a scrcpy
// install's staging folder is removed by then). The process exit joins the blocking pool they run
// on: a download left going would hold the exit for as long as the server keeps sending, and
// leave its files behind.
void cancel_downloads_for_exit(app::AppState& state, std::chrono::milliseconds bound) {
    struct Running {
        std::weak_ptr<download::InstallCtl> ctl;
        const char* scope;
        const char* what;
    };
    Running runs[] = {{{}, "env", "运行环境获取"}, {{}, "update", "应用更新下载"}};
    {
        // Held only while the cancels are sent: the wait below watches for the runs to let go,
        // which never happens while this function keeps a handle of its own.
        const std::shared_ptr<download::InstallCtl> ctls[] = {
            download::install_ctl(state),
            state.app_update_ctl.with([](std::shared_ptr<download::InstallCtl>& c) { return c; })};
        for (std::size_t i = 0; i < std::size(runs); ++i) {
            if (!ctls[i]) continue;
            logger::info(runs[i].scope, fmt::format("应用退出：取消正在进行的{}", runs[i].what));
            ctls[i]->request_cancel();
            runs[i].ctl = ctls[i];
        }
    }
    // A finished scrcpy download that waits for the user's confirmation goes with its staging
    // folder.
    download::discard_pending(state);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (const auto& r : runs) {
        while (!r.ctl.expired()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                logger::warn(r.scope,
                             fmt::format("应用退出：{}在 {} ms 内未结束", r.what, bound.count()));
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace

bool run_bounded(std::function<void()> fn, std::chrono::milliseconds bound) {
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    runtime::instance().spawn_blocking([fn = std::move(fn), done] {
        try {
            fn();
        } catch (...) {
        }
        done->set_value();
    });
    return fut.wait_for(bound) == std::future_status::ready;
}

std::optional<int> wait_for_previous_instance(const std::vector<std::string>& args) {
    const auto pid = instance::relaunch_target(args);
    if (!pid) return std::nullopt;
    const Timing t = timing();
    const auto deadline = std::chrono::steady_clock::now() + t.relaunch_timeout;
    for (;;) {
        if (!instance::process_alive(*pid)) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr,
                         "panelwright: the previous instance (pid %u) is still running after %lld "
                         "ms; exiting\n",
                         *pid, static_cast<long long>(t.relaunch_timeout.count()));
            return 1;
        }
        std::this_thread::sleep_for(t.relaunch_poll);
    }
}

void setup(const AppHandle& handle) {
    // 1. The tray state comes first: the exit path relies on it.
    handle.register_tray(std::make_shared<TrayState>());

    // 2. The configuration, or the factory one with the reason kept.
    std::optional<std::string> load_error;
    config::AppConfig cfg;
    auto path = config::config_path(handle);
    auto loaded =
        path ? config::load_config_from(*path)
             : std::expected<config::AppConfig, std::string>(std::unexpected(path.error()));
    if (loaded) {
        cfg = std::move(*loaded);
    } else {
        load_error = loaded.error();
        cfg = config::AppConfig::fresh();
    }

    // 3-7. Log, leftovers: only with a data root.
    auto root = config::app_data_root(handle);
    if (root) {
        logger::SINK.set(std::make_unique<logger::LogSink>(logger::log_dir(*root),
                                                           cfg.logging.retention_days()));
        if (auto* sink = logger::SINK.get()) {
            sink->cleanup_now();
            sink->write("INFO", "app", fmt::format("应用启动 v{}", handle.shell().app_version()));
        }
        if (load_error)
            logger::warn("config", fmt::format("读取配置失败，按出厂默认启动：{}", *load_error));
        remove_leftovers(*root, cfg);
    }

    // 8. Geometry, before the main window is first shown.
    window_state::restore(handle, cfg.window);

    // 9. The shared state.
    const bool orvo_enabled = cfg.externalControl.orvoEnabled;
    handle.register_state(std::make_shared<AppState>(std::move(cfg)));

    // 10. The local control service's controller.
    std::optional<std::filesystem::path> discovery;
    std::shared_ptr<local_control::auth::AuthManager> auth;
    if (root) {
        const auto cred = *root / "external-control.json";
        auth = std::make_shared<local_control::auth::AuthManager>(
            cred, local_control::credentials::load(cred));
        discovery = *root / "orvo-local.json";
    }
    auto lc = std::make_shared<local_control::LocalControlRuntime>(handle, discovery, auth);
    handle.register_local_control(lc);

    // 11. Start the service, or confirm it off (which also clears what a crashed run left
    // behind), without waiting for it.
    runtime::instance().spawn_blocking([lc, orvo_enabled] { lc->reconcile(orvo_enabled); });

    // 12. The reveal fallback.
    spawn_reveal_fallback(handle, timing().reveal_after_setup, "启动后仍未显示窗口");

    // 13. The device status thread, for the rest of the run.
    lifecycle_of(handle).start_status_thread(handle);
}

void on_exit_requested(const AppHandle& handle) {
    instance::EXITING.store(true);
    if (handle.shell().has_window("main")) window_state::track(handle, "main");
    if (auto state = handle.state()) {
        // Copy under the lock, write after releasing it.
        config::AppConfig copy = state->config.copy();
        (void)config::save_config_to_disk(handle, copy);
    }
}

void on_final_exit(const AppHandle& handle) {
    // 1. The local control service, to completion and before any session stops: a device
    // action still running answers first, its discovery file and credential go.
    if (auto lc = handle.local_control()) lc->reconcile(false);

    // 2. Running downloads (a scrcpy install, an application update), cancelled and waited for;
    // then the persistent adb shells.
    if (auto state = handle.state()) {
        cancel_downloads_for_exit(*state, timing().install_cancel_at_exit);
        state->shells.remove_all();
    }

    // 3. Sessions; then the status thread, which would otherwise keep reaping and publishing, and
    // any second-launch presenter still waiting.
    session::shutdown_all(handle, timing().session_grace_at_exit);
    lifecycle_of(handle).stop();

    // 4. The tray icon.
    if (auto tray_state = handle.tray(); tray_state && tray_state->installed.load()) {
        auto icon = tray_state->take_icon();
        icon.reset();
        (void)handle.shell().remove_tray_icon("main");
        tray_state->installed.store(false);
        logger::info("tray", "托盘图标已移除");
    }

    // 5. Last line of the run.
    logger::info("app", "应用退出");
}

void on_second_launch(const AppHandle& handle, std::vector<std::string> args, std::string cwd) {
    instance::on_second_launch(handle, std::move(args), std::move(cwd));
}

void on_window_event(const AppHandle& handle, const std::string& label, WindowEventKind kind) {
    if (label != "main") return;
    switch (kind) {
        case WindowEventKind::Moved:
        case WindowEventKind::Resized:
            window_state::schedule_track(handle, label);
            break;
        case WindowEventKind::CloseRequested:
            window_state::track(handle, label);
            break;
        default:
            break;
    }
}

void on_page_load_finished(const AppHandle& handle, const std::string& /*label*/) {
    // Every finished page load, controller pages included, arms one more check of the main window.
    spawn_reveal_fallback(handle, timing().reveal_after_page_load, "页面加载完成后仍未显示窗口");
}

void on_tray_icon_clicked(const AppHandle& handle) {
    if (auto r = present_main_window(handle, "托盘图标"); !r)
        logger::warn("tray", fmt::format("托盘图标：呈现主窗口失败：{}", r.error()));
}

void on_tray_menu(const AppHandle& handle, const std::string& item) {
    if (item == "show") {
        if (auto r = present_main_window(handle, "托盘菜单"); !r)
            logger::warn("tray", fmt::format("托盘菜单：呈现主窗口失败：{}", r.error()));
    } else if (item == "quit") {
        // The page runs its own quit flow (flush, mark_app_exiting, close).
        (void)handle.shell().emit_all("tray-quit-requested", nullptr);
    }
}

}  // namespace app
