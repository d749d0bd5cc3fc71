#include "context/config_update.hpp"

namespace config {

void raise_revision_if_changed(const AppConfig& current, AppConfig& copy) {
    if (!AppConfig::device_domain_eq(current, copy))
        copy.deviceList.revision = next_revision(current.deviceList.revision);
}

ui_message::UserError save_failed(std::string detail) {
    return ui_message::UserError::make("config.saveFailed").with_detail(std::move(detail));
}

}  // namespace config
