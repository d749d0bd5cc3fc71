#pragma once
// The shared application state: one record of independently locked members, registered during
// set-up and reached through the application handle for the rest of the run. No member is ever
// replaced; a subsystem locks the member it needs, reads or changes it, and unlocks.
#include "context/controller_types.hpp"
#include "context/install_types.hpp"
#include "context/locked.hpp"
#include "context/session_types.hpp"
#include "context/shell_pool.hpp"
#include "context/status_types.hpp"
#include "foundation/config_records.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace app {

struct AppState {
    explicit AppState(config::AppConfig cfg) : config(std::move(cfg)) {}

    Locked<config::AppConfig> config;
    Locked<std::optional<download::PendingInstall>> pending_install;
    Locked<std::shared_ptr<download::InstallCtl>> install_ctl;
    Locked<std::map<std::string, session::SessionRecord>> sessions;
    Locked<controller::ControllerState> controller;
    controller::ShellPool shells;  // locks itself
    Locked<device::AdbProbe> adb_probe;
    Locked<device::LastStatus> last_status;
    Locked<download::ChannelMemory> channel_memory;
    Locked<std::optional<app_update::AppUpdatePlan>> app_update_plan;
    Locked<std::optional<app_update::PendingAppUpdate>> pending_app_update;
    Locked<std::shared_ptr<download::InstallCtl>> app_update_ctl;
};

}  // namespace app
