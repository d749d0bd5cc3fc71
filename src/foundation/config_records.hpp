#pragma once
// Placeholder until the configuration records land.
namespace config {
struct AppConfig {};
}  // namespace config
