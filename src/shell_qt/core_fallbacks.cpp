// Temporary stand-ins for the core's entry points while they are being written; compiled only
// with -DPW_SHELL_CORE_FALLBACKS=ON. Delete once the core provides them.
#include "app/dispatcher.hpp"
#include "app/lifecycle.hpp"

#include <cstdio>

namespace app {

std::optional<int> wait_for_previous_instance(const std::vector<std::string>&) { return std::nullopt; }
void setup(const AppHandle&) {}
void on_exit_requested(const AppHandle&) {}
void on_final_exit(const AppHandle&) {}
void on_second_launch(const AppHandle& handle, std::vector<std::string>, std::string) {
    (void)handle.shell().show_window("main");
    (void)handle.shell().focus_window("main");
}
void on_window_event(const AppHandle&, const std::string&, WindowEventKind) {}
void on_page_load_finished(const AppHandle&, const std::string&) {}
void on_tray_icon_clicked(const AppHandle&) {}
void on_tray_menu(const AppHandle&, const std::string&) {}

void dispatch(const AppHandle&, const std::string&, const std::string& command, const nlohmann::json&, Reply reply) {
    reply(false, "Command " + command + " not found");
}

}  // namespace app
