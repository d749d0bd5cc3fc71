// The device control operations behind the local control interface.
#include "local_control/operations.hpp"

namespace local_control {

namespace {

// Placeholder until the operations are written: no devices, every action an internal error.
class NotYet final : public ControlOperations {
  public:
    dto::ExternalState state() override { return {}; }
    std::expected<dto::ExternalActionResult, ControlError> connect(const std::string&) override {
        return std::unexpected(ControlError::Code::internal_error);
    }
    std::expected<dto::ExternalActionResult, ControlError> disconnect(const std::string&) override {
        return std::unexpected(ControlError::Code::internal_error);
    }
};

}  // namespace

std::shared_ptr<ControlOperations> make_device_control_service(const app::AppHandle&) {
    return std::make_shared<NotYet>();
}

}  // namespace local_control
