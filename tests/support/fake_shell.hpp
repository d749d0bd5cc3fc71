#pragma once
// A recording fake of the window shell for headless tests. Windows are plain records the test can
// inspect and script; every call is appended to `calls()`; events sent to the windows are kept in
// `events()`. Work handed to the event loop runs on a test-owned "event loop": either at once on
// the calling thread (the default) or queued until `pump()` when `set_queue_event_loop(true)`.
#include "context/window_shell.hpp"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tests {

struct FakeWindow {
    app::WindowSpec spec;
    bool visible = false;
    bool focused = false;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    double scale = 1.0;
    app::PhysicalSize inner{0, 0};
    app::PhysicalSize outer{0, 0};
    app::PhysicalPosition position{0, 0};
};

struct EmittedEvent {
    std::string event;
    nlohmann::json payload;
    nlohmann::ordered_json ordered;  // the payload as sent, members in their order
};

class FakeShell : public app::WindowShell {
  public:
    FakeShell();
    explicit FakeShell(std::filesystem::path data_dir);

    // --- scripting ---
    void set_data_dir(std::optional<std::filesystem::path> dir);
    void set_monitors(std::vector<app::Monitor> monitors);  // first one is the primary
    void add_window(const app::WindowSpec& spec, bool visible = false);
    // Direct access to a window record (nullptr when absent). Hold the returned pointer only while
    // no other thread creates or closes windows.
    FakeWindow* window(const std::string& label);
    void set_queue_event_loop(bool queue);
    // Runs queued event-loop work on the calling thread; returns how many items ran.
    std::size_t pump();
    void set_tray_available(bool available);
    // When set, window operations on `label` fail with `error`.
    void fail_window_ops(const std::string& label, std::string error);
    void clear_window_failures();
    // When set, focus_window only gives the focus to a window that is always on top (a window
    // manager that refuses focus stealing).
    void set_focus_needs_on_top(bool needs);

    // --- inspection ---
    std::vector<std::string> calls();
    std::vector<EmittedEvent> events();
    std::vector<EmittedEvent> events_named(const std::string& name);
    // Waits until at least `count` events named `name` were sent, or `timeout` passed.
    bool wait_for_event(const std::string& name, std::size_t count,
                        std::chrono::milliseconds timeout);
    void clear_records();
    std::optional<int> exit_code();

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

  private:
    void record(std::string call);
    // Looks up a window for an operation; fills `error` when it is missing or scripted to fail.
    FakeWindow* lookup(const std::string& label, std::string& error);

    std::recursive_mutex mu_;
    std::condition_variable_any cv_;
    std::map<std::string, FakeWindow> windows_;
    std::map<std::string, std::string> failing_;
    std::vector<app::Monitor> monitors_;
    std::vector<std::string> calls_;
    std::vector<EmittedEvent> events_;
    std::deque<std::function<void()>> queue_;
    bool queue_event_loop_ = false;
    bool tray_ = false;
    bool focus_needs_on_top_ = false;
    std::optional<int> exit_code_;
    std::optional<std::filesystem::path> data_dir_;
    std::thread::id loop_thread_;
};

}  // namespace tests
