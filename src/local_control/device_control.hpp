#pragma once
// The device control operations behind the local control interface: the state of the saved
// devices, and connecting or disconnecting one device the way the main window does (the same
// session start, the same "session-changed" and "device-status" events).
//
// Sessions are reached through the handle's upcalls, which the composition root fills with the
// session registry; a test fills them with scripted fakes.
#include "context/handle.hpp"
#include "local_control/operations.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace local_control {

// One lock per device id, so every connect and disconnect of one device runs alone from its
// lock to its answer while actions on different devices run side by side.
//
// An entry lives only while some action holds or waits for its lock: the map keeps weak
// references, and the last action of an id removes the entry. Ids come from request paths, so
// an entry kept per id ever seen would let a client grow the map without bound by making ids up.
class DeviceLocks {
  public:
    // The id's lock, held until destruction. Destruction releases it and drops the id's entry
    // when no other action holds or waits for it.
    class Hold {
      public:
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold();

      private:
        friend class DeviceLocks;
        Hold(DeviceLocks& owner, std::string id, std::shared_ptr<std::mutex> lock);

        DeviceLocks* owner_;
        std::string id_;
        std::shared_ptr<std::mutex> lock_;
        std::unique_lock<std::mutex> held_;
    };

    // A reference to the id's lock, creating the entry when no one uses that id. Two callers of
    // one id get the same lock as long as either still holds its reference.
    std::shared_ptr<std::mutex> lookup(const std::string& id);
    // Waits for the id's lock.
    Hold acquire(const std::string& id);

    // Entries in the map.
    std::size_t size() const;
    // How many references to the id's lock exist (holders and waiters); 0 without an entry.
    long users(const std::string& id) const;

  private:
    void release(const std::string& id);

    mutable std::mutex mu_;  // guards entries_; held only to find, insert or remove an entry
    std::map<std::string, std::weak_ptr<std::mutex>> entries_;
};

// The one implementation of ControlOperations; a new one (with empty locks) per server start.
class DeviceControlService final : public ControlOperations {
  public:
    explicit DeviceControlService(app::AppHandle handle);

    // The saved devices in the status payload's order, each with its status as the interface
    // shows it ("unknown" before the first probe unless connected). Never fails.
    dto::ExternalState state() override;
    // Starts scrcpy for the device with its saved parameters. A device that already runs a
    // session answers changed false. Errors: device_not_found, device_unavailable,
    // operation_failed, internal_error.
    std::expected<dto::ExternalActionResult, ControlError> connect(
        const std::string& device_id) override;
    // Stops every session of the device; changed tells whether any ran. Errors: device_not_found,
    // operation_failed, internal_error.
    std::expected<dto::ExternalActionResult, ControlError> disconnect(
        const std::string& device_id) override;

    // The answer of both actions: the device's current status with `changed` and `warning`, or
    // device_not_found when no saved device has the id.
    std::expected<dto::ExternalActionResult, ControlError> action_result(
        const std::string& device_id, bool changed, std::optional<std::string> warning);

    DeviceLocks& locks() { return locks_; }

  private:
    app::AppHandle handle_;
    DeviceLocks locks_;
};

}  // namespace local_control
