#pragma once
// What the HTTP handlers of the local control service call to read device state and to connect
// or disconnect a device. The server holds the one implementation (DeviceControlService) behind
// a shared handle, so a state read that the handler gave up on can finish on its own.
//
// Threading: every operation blocks its caller (a connection thread of the server) until it has
// its answer; connect and disconnect may take as long as starting or stopping scrcpy takes.
#include "context/handle.hpp"
#include "local_control/dto.hpp"
#include "local_control/errors.hpp"

#include <expected>
#include <memory>
#include <string>

namespace local_control {

class ControlOperations {
  public:
    virtual ~ControlOperations() = default;
    virtual dto::ExternalState state() = 0;
    virtual std::expected<dto::ExternalActionResult, ControlError> connect(
        const std::string& device_id) = 0;
    virtual std::expected<dto::ExternalActionResult, ControlError> disconnect(
        const std::string& device_id) = 0;
};

}  // namespace local_control

namespace local_control {

// The device control operations over the application state (device_control.cpp); a new one for
// every server start.
std::shared_ptr<ControlOperations> make_device_control_service(const app::AppHandle& handle);

}  // namespace local_control
