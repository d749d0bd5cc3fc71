#pragma once
// A stand-in for the session registry, for the tests of the layers below it: the upcalls of a
// handle answered over `AppState.sessions` the simple way (records newest first, running ones by
// device, an exit recorded once, "session-changed" and the session list as the session ids), and
// a wireless re-link of the saved address through the scrcpy folder's adb (the registry's re-link
// also looks for a new port; its own tests cover that).
// Stopping a device's sessions kills their children and records the exits. Starting a session is
// scripted through `FakeStarts`.
#include "context/handle.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tests {

// What one start_session call was given.
struct StartCall {
    config::Device device;
    std::vector<std::string> args;
    bool allow_extra = false;
};

// The scripted start_session: every call is recorded and answered with the scripted answer
// (by default a plain success). A successful start adds a running record for the device to
// `AppState.sessions` (id "{device id}#fake{n}", through the device's connection id, with the
// given args, started after every record already there), so the session list shows it.
class FakeStarts {
  public:
    void answer(std::expected<session::StartOutcome, ui_message::UserError> a);
    std::vector<StartCall> calls() const;

    std::expected<session::StartOutcome, ui_message::UserError> start(const app::AppHandle& h,
                                                                      const config::Device& device,
                                                                      std::vector<std::string> args,
                                                                      bool allow_extra);

  private:
    mutable std::mutex mu_;
    std::vector<StartCall> calls_;
    std::expected<session::StartOutcome, ui_message::UserError> answer_ = session::StartOutcome{};
};

// Without `starts`, start_session keeps the neutral default (it fails "session.startFailed").
app::Upcalls fake_session_upcalls(std::shared_ptr<FakeStarts> starts = nullptr);

}  // namespace tests
