#pragma once
// The outside calls of the application core that tests replace, in one record: starting the
// device status thread, the timer of delayed checks, the system's font faces and the tray's icon
// artwork. `seams()` gives the record in force; tests install theirs with `set_seams` (or a
// `SeamsScope`) and go back with `reset_seams`.
#include "app/fonts.hpp"
#include "app/tray.hpp"
#include "context/handle.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace device {
class StatusThread;
}

namespace app {

struct Seams {
    // Set-up's last step: the device status thread for the rest of the run (none: no thread).
    std::function<std::unique_ptr<device::StatusThread>(const AppHandle&)> make_status_thread;
    // Runs `fn` once after `delay`; `fn` must only hand work on.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)> schedule;
    fonts::FaceSource font_faces;
    tray::IconSource tray_icons;
};

// The production record.
Seams default_seams();
std::shared_ptr<const Seams> seams();
void set_seams(Seams s);
void reset_seams();

}  // namespace app
