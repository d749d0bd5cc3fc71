#pragma once
// A stand-in for the session registry, for the tests of the layers below it: the upcalls of a
// handle answered over `AppState.sessions` the simple way (records newest first, running ones by
// device, an exit recorded once, "session-changed" with the session ids), and a wireless re-link
// of the saved address through the scrcpy folder's adb, as the registry does. Stopping a device's
// sessions kills their children and records the exits.
#include "context/handle.hpp"

namespace tests {

app::Upcalls fake_session_upcalls();

}  // namespace tests
