#pragma once
// Process entry, the set-up hook, the run-event handler and the window hooks: what the window
// shell program calls into. Everything except `wait_for_previous_instance` runs on the
// event-loop thread.
#include "context/handle.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app {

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

enum class WindowEventKind { Moved, Resized, CloseRequested, Destroyed, Focused, Blurred, ScaleFactorChanged };
void on_window_event(const AppHandle& handle, const std::string& label, WindowEventKind kind);

// A page finished loading in window `label`.
void on_page_load_finished(const AppHandle& handle, const std::string& label);

// Runs `fn` as a task on the runtime and waits at most `bound` for it; true when it finished in
// time. The task itself is not cancelled (it finishes on its own later). The final exit uses it so
// a hung service stop can never keep the program from exiting.
bool run_bounded(std::function<void()> fn, std::chrono::milliseconds bound);

// Set-up's last step starts the device status thread through this; tests replace it so no adb
// server is contacted. An empty function restores the default.
void set_status_thread_starter(std::function<void(const AppHandle&)> starter);

// Tray interaction: a click on the icon or a menu entry ("show" or "quit").
void on_tray_icon_clicked(const AppHandle& handle);
void on_tray_menu(const AppHandle& handle, const std::string& item);

}  // namespace app
