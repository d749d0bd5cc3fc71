#pragma once
// The device status thread: follows the adb server's device list ("host:track-devices") for the
// whole run, feeds the probe, repairs and completes the serials of saved USB devices, backs off
// after failures (1, 2, 5, 10, 30 s), stays away from adb while a scrcpy install runs, and does
// the session housekeeping on every quiet tick. Timings come from device::timing().
#include "context/handle.hpp"
#include "device/adb_client.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace device {

// True while `AppState.install_ctl` holds the handle of a running scrcpy install.
bool install_in_flight(const app::AppHandle& handle);
// Records the exit of every running session whose scrcpy child has ended; when any did, requests
// a controller reconcile and publishes the session list and the device status. Returns whether
// something changed.
bool housekeeping(const app::AppHandle& handle);
// housekeeping, then whether tracking may go on (false while an install is in flight).
bool track_session(const app::AppHandle& handle);

// Clears every USB device's serial that is a network transport id; (alias, old serial) pairs.
std::vector<std::pair<std::string, std::string>> repair_usb_serials(
    std::vector<config::Device>& devices);
// Gives the one unknown ready serial to the one USB device without serial; the serial given.
std::optional<std::string> adopt_unknown_serial(std::vector<config::Device>& devices,
                                                const std::set<std::string>& ready,
                                                std::size_t pending_count);
// Handles one track-devices frame: probe, serial repair/adoption written to the file, publish.
void process_device_list(const app::AppHandle& handle, const std::string& frame);
// The protocol version check on a connection of its own. `watch`, when set, is told the open
// stream (and nullptr once it is closed), so that a stop can wake a read in progress.
std::expected<void, std::string> check_server_version(
    const app::AppHandle& handle, const std::function<void(AdbStream*)>& watch = {});

// The thread, named "pw-device-status". Its owner is the application's lifecycle; the destructor
// stops and joins it. stop() returns once the thread has ended; a connection attempt in progress
// (which may start the adb server) is finished first.
class StatusThread {
  public:
    explicit StatusThread(app::AppHandle handle);
    ~StatusThread();
    StatusThread(const StatusThread&) = delete;
    StatusThread& operator=(const StatusThread&) = delete;

    void stop();
    // The ticks it has waited out while a scrcpy install ran, so far.
    std::uint64_t paused_ticks() const { return paused_ticks_.load(); }

  private:
    enum class TrackEnd { Clean, Failure, Stopped };

    void run();
    // Sleeps `d` unless stop() comes first; false when stopping.
    bool sleep_for(std::chrono::milliseconds d);
    TrackEnd track(std::string& error);
    void fail(const std::string& error);

    app::AppHandle handle_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> paused_ticks_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    AdbStream* current_ = nullptr;  // the tracking stream, for stop() to wake its reader
    std::size_t delay_index_ = 0;
    std::chrono::steady_clock::time_point next_attempt_;
    std::thread thread_;
};

}  // namespace device
