#pragma once
// Placeholder until the install and update records land.
namespace download {
struct InstallCtl {};
struct PendingInstall {};
struct ChannelMemory {};
}  // namespace download
namespace app_update {
struct AppUpdatePlan {};
struct PendingAppUpdate {};
}  // namespace app_update
