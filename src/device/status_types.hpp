#pragma once
// Placeholder until device status tracking lands.
namespace device {
struct AdbProbe {};
struct LastStatus {};
}  // namespace device
