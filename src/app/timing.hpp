#pragma once
// Every delay and bound of the application core in one place. The defaults are the product's
// values; tests shrink them with `set_timing` instead of sleeping through them.
#include <chrono>

namespace app {

struct Timing {
    using ms = std::chrono::milliseconds;
    // Waiting for a replaced instance named by "--relaunch-after".
    ms relaunch_poll{50};
    ms relaunch_timeout{10'000};
    // The second-launch presenter.
    int presenter_window_lookups = 20;
    ms presenter_window_interval{100};
    int presenter_log_checks = 20;
    ms presenter_log_interval{100};
    int presenter_visible_polls = 100;
    ms presenter_visible_interval{100};
    // Reveal fallbacks.
    ms reveal_after_setup{10'000};
    ms reveal_after_page_load{800};
    // Geometry debounce of moves and resizes of the main window.
    ms geometry_debounce{250};
    // Stopping sessions at exit.
    ms session_grace_at_exit{500};
    // How long the exit waits for a cancelled scrcpy install and application update download to
    // wind down.
    ms install_cancel_at_exit{5'000};
};

// The timings in force. Read once per use; `set_timing` is for tests and start-up only.
Timing timing();
void set_timing(const Timing& t);

}  // namespace app
