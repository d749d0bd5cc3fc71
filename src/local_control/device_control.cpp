// The device control operations behind the local control interface.
#include "local_control/device_control.hpp"

#include "context/run_blocking.hpp"
#include "device/status.hpp"
#include "local_control/params.hpp"

#include <utility>

namespace local_control {

namespace {

using ui_message::UserError;
using ui_message::UserMessage;

constexpr const char* kStatusUnknown = "unknown";
// The payload's own error text names adb's failure; a client only learns that there is one.
constexpr const char* kStateError = "设备状态暂不可用";

// What a successful start gives back, reduced to what the answer uses: the start's warning (the
// one outcome's) and the notice when the window had to share an arrangement slot.
struct ConnectResult {
    std::optional<UserError> outcome_warning;
    bool degraded = false;
    std::optional<UserMessage> notice;
};

// The notice wins over the start's warning; the code alone reaches the client.
std::optional<std::string> warning_code(const ConnectResult& r) {
    if (r.notice) return r.notice->code;
    if (r.outcome_warning) return r.outcome_warning->code;
    return std::nullopt;
}

std::string external_status(const device::DeviceStatusPayload& p, const std::string& id) {
    const auto it = p.statuses.find(id);
    if (it == p.statuses.end()) return p.probed ? device::kStatusOffline : kStatusUnknown;
    if (it->second == device::kStatusConnected) return it->second;
    return p.probed ? it->second : kStatusUnknown;
}

// The session list and then the device status, as every finished session action sends them.
void publish(const app::AppHandle& h) {
    h.upcalls()->publish_sessions(h);
    device::publish_status(h);
}

}  // namespace

// ---- DeviceLocks ----

DeviceLocks::Hold::Hold(DeviceLocks& owner, std::string id, std::shared_ptr<std::mutex> lock)
    : owner_(&owner), id_(std::move(id)), lock_(std::move(lock)), held_(*lock_) {}

DeviceLocks::Hold::~Hold() {
    held_.unlock();
    // Our reference must be gone before the entry is checked, or it would always look in use.
    lock_.reset();
    owner_->release(id_);
}

std::shared_ptr<std::mutex> DeviceLocks::lookup(const std::string& id) {
    std::lock_guard lk(mu_);
    std::erase_if(entries_, [](const auto& e) { return e.second.expired(); });
    auto& entry = entries_[id];
    if (auto lock = entry.lock()) return lock;
    auto lock = std::make_shared<std::mutex>();
    entry = lock;
    return lock;
}

DeviceLocks::Hold DeviceLocks::acquire(const std::string& id) {
    return Hold(*this, id, lookup(id));
}

std::size_t DeviceLocks::size() const {
    std::lock_guard lk(mu_);
    return entries_.size();
}

long DeviceLocks::users(const std::string& id) const {
    std::lock_guard lk(mu_);
    const auto it = entries_.find(id);
    return it == entries_.end() ? 0 : it->second.use_count();
}

void DeviceLocks::release(const std::string& id) {
    std::lock_guard lk(mu_);
    // A waiter that looked the id up meanwhile keeps the lock alive, and so the entry.
    if (const auto it = entries_.find(id); it != entries_.end() && it->second.expired())
        entries_.erase(it);
}

// ---- DeviceControlService ----

DeviceControlService::DeviceControlService(app::AppHandle handle) : handle_(std::move(handle)) {}

dto::ExternalState DeviceControlService::state() {
    const auto payload = device::build_payload(handle_);
    dto::ExternalState out;
    out.statusSequence = payload.statusSequence;
    out.probed = payload.probed;
    out.stale = payload.stale;
    if (payload.error) out.error = kStateError;
    for (const auto& d : payload.devices)
        out.devices.push_back(
            {d.id, d.alias, d.kind, d.connection_id(), external_status(payload, d.id)});
    return out;
}

std::expected<dto::ExternalActionResult, ControlError> DeviceControlService::connect(
    const std::string& device_id) {
    const auto hold = locks_.acquire(device_id);
    const auto state = handle_.state();
    const bool running_before =
        state && !handle_.upcalls()->active_records(*state, device_id).empty();

    auto done = download::run_blocking(
        [h = handle_, device_id]() -> std::expected<ConnectResult, UserError> {
            const auto state = h.state();
            if (!state) return std::unexpected(UserError::make("session.deviceNotFound"));
            const auto up = h.upcalls();
            auto saved = up->find_device(*state, device_id);
            if (!saved) return std::unexpected(std::move(saved.error()));
            auto args = state->config.with(
                [&](const config::AppConfig& cfg) { return params::device_args(cfg, saved->id); });
            auto started = up->start_session(h, *saved, std::move(args), false);
            if (!started) return std::unexpected(std::move(started.error()));
            publish(h);
            ConnectResult r;
            r.outcome_warning = std::move(started->warning);
            r.degraded = started->degraded;
            if (r.degraded) r.notice = UserMessage::make("session.windowArrangementDegraded");
            return r;
        });

    if (!done) {
        const auto mapped = ControlError::from_user_error(done.error());
        // The start found a session already running: the device is connected, as asked.
        if (mapped.code() == ControlError::Code::operation_conflict)
            return action_result(device_id, false, std::nullopt);
        return std::unexpected(mapped);
    }
    return action_result(device_id, !running_before, warning_code(*done));
}

std::expected<dto::ExternalActionResult, ControlError> DeviceControlService::disconnect(
    const std::string& device_id) {
    const auto hold = locks_.acquire(device_id);
    const auto state = handle_.state();
    const bool running_before =
        state && !handle_.upcalls()->active_records(*state, device_id).empty();

    auto done =
        download::run_blocking([h = handle_, device_id]() -> std::expected<bool, UserError> {
            const auto state = h.state();
            if (!state) return std::unexpected(UserError::make("session.deviceNotFound"));
            const auto up = h.upcalls();
            if (auto saved = up->find_device(*state, device_id); !saved)
                return std::unexpected(std::move(saved.error()));
            if (up->active_records(*state, device_id).empty()) return false;
            auto stopped = up->stop_sessions_of_device(h, device_id);
            // Sent after a partial failure too: the sessions that did stop are gone.
            publish(h);
            if (!stopped)
                return std::unexpected(
                    UserError::make("session.stopFailed").with_detail(stopped.error()));
            return true;
        });

    if (!done) return std::unexpected(ControlError::from_user_error(done.error()));
    return action_result(device_id, running_before, std::nullopt);
}

std::expected<dto::ExternalActionResult, ControlError> DeviceControlService::action_result(
    const std::string& device_id, bool changed, std::optional<std::string> warning) {
    auto status = device::status_of_device(handle_, device_id);
    if (!status) return std::unexpected(ControlError::Code::device_not_found);
    return dto::ExternalActionResult{device_id, std::move(*status), changed, std::move(warning)};
}

std::shared_ptr<ControlOperations> make_device_control_service(const app::AppHandle& handle) {
    return std::make_shared<DeviceControlService>(handle);
}

}  // namespace local_control
