#pragma once
// Keeps tests on loopback: installs the device module's connect guard so that any TCP connect to
// an address outside 127.0.0.0/8 and ::1 is refused and fails the running test.
namespace tests {

// Installs the guard (idempotent). Call from a test program's environment set-up.
void install_net_guard();

}  // namespace tests
