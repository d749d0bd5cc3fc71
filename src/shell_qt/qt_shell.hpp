#pragma once
// The Qt implementation of app::WindowShell: webview windows by label, monitors, events to every
// window, tray icons, folders, and the exit path. Every public WindowShell method may be called
// from any thread; work is carried out on the event-loop thread, and a caller off that thread
// waits for the answer a bounded time so a blocked event loop can never hang a worker for good.
// The bridge router and the shell operations pages call are QtShell members defined in
// routing.cpp; the windows themselves are web_window.hpp.
#include "context/handle.hpp"
#include "context/window_shell.hpp"
#include "shell_qt/app_context.hpp"
#include "shell_qt/web_window.hpp"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

class QSystemTrayIcon;
class QWebEngineProfile;

namespace shell_qt {

// Whether the program leaves once window `gone` has closed, `any_left` telling whether another
// window is still open. The main window takes the program with it (its page destroys it only to
// quit, and a controller window left open must not keep a quitting program running), and so does
// the last window.
bool exits_after_close(std::string_view gone, bool any_left);

// How long a caller off the event-loop thread waits for the loop to carry out its call.
struct ShellTiming {
    std::chrono::milliseconds cross_thread_wait{5000};
};

class QtShell : public QObject, public app::WindowShell {
    Q_OBJECT
  public:
    QtShell(PackageInfo info, QWebEngineProfile* profile, ShellTiming timing = {});
    ~QtShell() override;

    void set_handle(app::AppHandle handle) { handle_ = std::move(handle); }
    const app::AppHandle& handle() const { return handle_; }
    const PackageInfo& package() const { return info_; }

    // The exit path: exit request hook, windows closed, final exit hook, event loop ends. Runs
    // once; later calls are ignored. Event-loop thread only.
    void begin_exit(int code);
    bool exiting() const { return exiting_.load(); }
    // Deletes the remaining windows and lets go of the handle; called after the event loop
    // ended, before the profile goes. The handle holds this shell, so the shell's copy is a
    // cycle until then: kept, the handle and all its records would outlive the run.
    void tear_down();

    // Routes one bridge call from window `label` (routing.cpp): the permission table first, then
    // the dispatcher for program commands or the shell operation on the calling window. `reply`
    // gets the JSON text of the result or of the error, once.
    void route(const std::string& label, const std::string& command, const std::string& args,
               std::function<void(bool, const std::string&)> reply);

    // Window bookkeeping, called by WebWindow on the event-loop thread.
    void window_event(const std::string& label, int kind);
    void page_loaded(const std::string& label);
    void window_gone(const std::string& label, const WebWindow* who);

    // --- app::WindowShell ---
    bool has_window(const std::string& label) override;
    std::vector<std::string> window_labels() override;
    app::Result create_window(const app::WindowSpec& spec) override;
    app::Result show_window(const std::string& label) override;
    app::Result hide_window(const std::string& label) override;
    app::Result close_window(const std::string& label) override;
    app::Result focus_window(const std::string& label) override;
    app::Result unminimize_window(const std::string& label) override;
    app::Result set_always_on_top(const std::string& label, bool on_top) override;
    app::Result center_window(const std::string& label) override;
    std::expected<bool, std::string> is_visible(const std::string& label) override;
    std::expected<bool, std::string> is_focused(const std::string& label) override;
    std::expected<bool, std::string> is_maximized(const std::string& label) override;
    std::expected<bool, std::string> is_minimized(const std::string& label) override;
    std::expected<bool, std::string> is_fullscreen(const std::string& label) override;
    std::expected<double, std::string> scale_factor(const std::string& label) override;
    std::expected<app::PhysicalSize, std::string> inner_size(const std::string& label) override;
    std::expected<app::PhysicalSize, std::string> outer_size(const std::string& label) override;
    std::expected<app::PhysicalPosition, std::string> outer_position(
        const std::string& label) override;
    app::Result set_inner_size_physical(const std::string& label, app::PhysicalSize size) override;
    app::Result set_inner_size_logical(const std::string& label, double width,
                                       double height) override;
    app::Result set_outer_position(const std::string& label, app::PhysicalPosition pos) override;
    std::vector<app::Monitor> monitors() override;
    std::optional<app::Monitor> primary_monitor() override;
    std::optional<app::Monitor> current_monitor(const std::string& label) override;
    app::Result emit_all(const std::string& event, const nlohmann::ordered_json& payload) override;
    void run_on_event_loop(std::function<void()> fn) override;
    bool on_event_loop_thread() override;
    void request_exit(int code) override;
    bool tray_available() override;
    std::expected<std::filesystem::path, std::string> data_dir() override;
    std::expected<std::filesystem::path, std::string> pictures_dir() override;
    std::expected<std::filesystem::path, std::string> home_dir() override;
    std::string app_version() override;
    app::Result set_tray_icon_png(const std::string& id,
                                  const std::vector<std::uint8_t>& png) override;
    app::Result set_tray_menu(const std::string& id,
                              const std::vector<app::TrayMenuItem>& items) override;
    app::Result remove_tray_icon(const std::string& id) override;

  private:
    template <class T>
    std::expected<T, std::string> on_loop(std::function<std::expected<T, std::string>()> fn);
    app::Result on_loop_void(std::function<app::Result()> fn);
    WebWindow* find(const std::string& label) const;
    void shell_operation(WebWindow& w, const std::string& op, const nlohmann::json& args,
                         std::function<void(bool, const std::string&)> reply);

    PackageInfo info_;
    QWebEngineProfile* profile_;
    ShellTiming timing_;
    app::AppHandle handle_;
    std::thread::id loop_thread_;
    std::map<std::string, QPointer<WebWindow>> windows_;  // event-loop thread only
    std::map<std::string, QSystemTrayIcon*> tray_icons_;  // event-loop thread only
    std::atomic<bool> exiting_{false};
    std::atomic<bool> loop_gone_{false};
};

// The error text for a label that names no window.
std::string no_window(const std::string& label);

}  // namespace shell_qt
