#pragma once
// Process entry, the set-up hook, the run-event handler and the window hooks: what the window
// shell program calls into. Everything except `wait_for_previous_instance` runs on the
// event-loop thread.
#include "context/handle.hpp"
#include "runtime/thread_group.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace device {
class StatusThread;
}

namespace app {

// The owner of the program's own threads: the device status thread (started by set-up, stopped
// by the final exit) and the second-launch presenters. Registered on the handle when the handle is
// built; the destructor stops and joins whatever still runs.
class Lifecycle {
  public:
    Lifecycle();
    ~Lifecycle();
    Lifecycle(const Lifecycle&) = delete;
    Lifecycle& operator=(const Lifecycle&) = delete;

    // Starts the status thread through the seams; a second call while one runs does nothing.
    void start_status_thread(const AppHandle& handle);
    // Stops and joins it; nothing when none runs.
    void stop_status_thread();
    bool status_thread_running() const;

    // Runs `fn` on a presenter thread of its own; false when none could start or the exit began.
    bool start_presenter(std::function<void(std::stop_token)> fn);
    const runtime::ThreadGroup& presenters() const { return presenters_; }

    // Stops every thread this owns.
    void stop();

  private:
    mutable std::mutex mu_;  // guards status_
    std::unique_ptr<device::StatusThread> status_;
    runtime::ThreadGroup presenters_{"pw-presenter"};
};

// The handle's lifecycle, registering one first when none is (a handle built without the
// composition root, as in tests).
Lifecycle& lifecycle_of(const AppHandle& handle);

// Process entry: waits for a replaced instance named by "--relaunch-after <pid>" in `args` (the
// arguments after the program path; a leading program path is passed over harmlessly). Returns
// the exit status to leave with (1 when the process is still alive after the wait; the reason is
// written to stderr, because no log is open yet), or nothing to go on starting.
std::optional<int> wait_for_previous_instance(const std::vector<std::string>& args);

// The set-up hook; the "main" window already exists (hidden) when it runs.
void setup(const AppHandle& handle);

// Run events: the shell's exit request (never refused) and the final exit.
void on_exit_requested(const AppHandle& handle);
void on_final_exit(const AppHandle& handle);

// A second launch handed over by the single-instance facility.
void on_second_launch(const AppHandle& handle, std::vector<std::string> args, std::string cwd);

enum class WindowEventKind {
    Moved,
    Resized,
    CloseRequested,
    Destroyed,
    Focused,
    Blurred,
    ScaleFactorChanged
};
void on_window_event(const AppHandle& handle, const std::string& label, WindowEventKind kind);

// A page finished loading in window `label`.
void on_page_load_finished(const AppHandle& handle, const std::string& label);

// Runs `fn` on the blocking pool and waits at most `bound` for it; true when it finished in
// time. The work itself is not cancelled (it finishes on its own later).
bool run_bounded(std::function<void()> fn, std::chrono::milliseconds bound);

// Tray interaction: a click on the icon or a menu entry ("show" or "quit").
void on_tray_icon_clicked(const AppHandle& handle);
void on_tray_menu(const AppHandle& handle, const std::string& item);

}  // namespace app
