#include "local_control/runtime.hpp"

#include "context/not_built.hpp"
#include "foundation/logger.hpp"

namespace local_control {

void AuthManager::revoke() {
    std::lock_guard lk(mu_);
    stored_.reset();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

namespace {
const char* kind_text(RuntimeStatusKind k) {
    switch (k) {
        case RuntimeStatusKind::Disabled:
            return "disabled";
        case RuntimeStatusKind::Starting:
            return "starting";
        case RuntimeStatusKind::Running:
            return "running";
        case RuntimeStatusKind::Error:
            return "error";
    }
    return "disabled";
}
}  // namespace

void LocalControlRuntime::reconcile(bool wanted) {
    std::lock_guard one_at_a_time(reconcile_mu_);
    wanted_.store(wanted);
    if (!wanted) {
        // Nothing listens in this build, so there is no server to shut down, no discovery file
        // to remove and no credential to revoke.
        set_status(RuntimeStatusKind::Disabled, std::nullopt);
        return;
    }
    app::note_not_built("the local control service");
    const std::string message =
        discovery_path_ ? "本地控制服务尚未提供" : "无法定位本地控制服务的数据文件";
    logger::warn("local-control", message);
    set_status(RuntimeStatusKind::Error, message);
}

nlohmann::ordered_json LocalControlRuntime::status() const {
    std::lock_guard lk(status_mu_);
    nlohmann::ordered_json j;
    j["status"] = kind_text(kind_);
    if (message_) j["message"] = *message_;
    return j;
}

void LocalControlRuntime::emit_status() const {
    if (!handle_) return;
    (void)handle_.shell().emit_all("local-control-status", status());
}

void LocalControlRuntime::set_status(RuntimeStatusKind kind, std::optional<std::string> message) {
    {
        std::lock_guard lk(status_mu_);
        if (kind_ == kind && message_ == message) return;
        kind_ = kind;
        message_ = std::move(message);
    }
    emit_status();
}

}  // namespace local_control
