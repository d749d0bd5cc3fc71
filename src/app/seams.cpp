#include "app/seams.hpp"

#include "device/status_thread.hpp"
#include "runtime/executor.hpp"
#include "runtime/seam.hpp"

namespace app {

namespace {

runtime::Seam<Seams> g_seams(default_seams);

}  // namespace

Seams default_seams() {
    Seams s;
    s.make_status_thread = [](const AppHandle& h) {
        return std::make_unique<device::StatusThread>(h);
    };
    s.schedule = [](std::chrono::milliseconds delay, std::function<void()> fn) {
        (void)runtime::instance().after(delay, std::move(fn));
    };
    s.font_faces = fonts::fontconfig_faces;
    // The program carries no tray artwork yet: every style answers with no image.
    s.tray_icons = {};
    return s;
}

std::shared_ptr<const Seams> seams() {
    return g_seams.get();
}
void set_seams(Seams s) {
    g_seams.set(std::move(s));
}
void reset_seams() {
    g_seams.reset();
}

}  // namespace app
