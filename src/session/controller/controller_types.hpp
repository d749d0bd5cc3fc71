#pragma once
// Placeholder until the controller state lands.
namespace controller {
struct ControllerState {};
struct ShellPool {};
}  // namespace controller
