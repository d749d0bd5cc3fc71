#include "local_control/runtime.hpp"

#include "context/data_root.hpp"
#include "foundation/config_file.hpp"
#include "foundation/logger.hpp"
#include "local_control/discovery.hpp"
#include "runtime/seam.hpp"

#include <fmt/format.h>

namespace local_control {

namespace {

runtime::Seam<RuntimeSeams> SEAMS(default_runtime_seams);

}  // namespace

const char* status_text(RuntimeStatusKind kind) {
    switch (kind) {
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

RuntimeSeams default_runtime_seams() {
    RuntimeSeams s;
    s.make_operations = [](const app::AppHandle& h) { return make_device_control_service(h); };
    return s;
}

void set_runtime_seams(RuntimeSeams seams) {
    SEAMS.set(std::move(seams));
}

void reset_runtime_seams() {
    SEAMS.reset();
}

LocalControlRuntime::~LocalControlRuntime() {
    std::unique_ptr<server::RunningServer> doomed;
    {
        std::lock_guard lk(state_mu_);
        doomed = std::move(server_);
    }
    if (doomed) (void)doomed->shutdown();
}

void LocalControlRuntime::reconcile(bool enabled) {
    reconcile([enabled] { return enabled; });
}

void LocalControlRuntime::reconcile(const std::function<bool()>& wanted) {
    std::lock_guard one_at_a_time(reconcile_mu_);
    if (wanted())
        enable();
    else
        disable();
}

void LocalControlRuntime::enable() {
    {
        std::lock_guard lk(state_mu_);
        if (kind_ == RuntimeStatusKind::Running || kind_ == RuntimeStatusKind::Starting) return;
    }
    set_status(RuntimeStatusKind::Starting, std::nullopt);
    if (!auth_) {
        set_status(RuntimeStatusKind::Error, "无法确定本地控制凭据位置。");
        return;
    }
    if (!discovery_path_) {
        set_status(RuntimeStatusKind::Error, "无法确定本地发现文件位置。");
        return;
    }

    const app::AppHandle handle = handle_.lock();
    std::optional<std::uint16_t> last_port;
    if (auto state = handle ? handle.state() : nullptr)
        last_port = state->config.lock()->externalControl.lastPort;

    const auto seams = SEAMS.get();
    auto started = server::RunningServer::start(seams->make_operations(handle), auth_,
                                                *discovery_path_, last_port, seams->start_options);
    if (!started) {
        const std::string message =
            fmt::format("本地控制服务启动失败：{}", started.error().message());
        logger::error("local-control", message);
        set_status(RuntimeStatusKind::Error, message);
        return;
    }
    if (!last_port || *last_port != (*started)->port()) save_last_port((*started)->port());
    {
        std::lock_guard lk(state_mu_);
        server_ = std::move(*started);
        kind_ = RuntimeStatusKind::Running;
        message_.reset();
    }
    emit_status();
}

void LocalControlRuntime::disable() {
    std::unique_ptr<server::RunningServer> running;
    {
        std::lock_guard lk(state_mu_);
        kind_ = RuntimeStatusKind::Disabled;
        message_.reset();
        running = std::move(server_);
    }
    emit_status();

    if (running) {
        if (auto stopped = running->shutdown(); !stopped) {
            const std::string message =
                fmt::format("本地控制服务关闭失败：{}", stopped.error().message());
            logger::error("local-control", message);
            set_status(RuntimeStatusKind::Error, message);
        }
        return;
    }
    // Off already, or its start failed: what an earlier run may have left behind.
    if (discovery_path_) {
        if (auto removed = discovery::remove(*discovery_path_); !removed)
            logger::error("local-control",
                          fmt::format("删除本地发现文件失败：{}", removed.error()));
    }
    if (auth_ && auth_->has_credential()) {
        if (auto revoked = auth_->revoke(); !revoked) {
            const std::string message =
                fmt::format("撤销本地控制凭据失败：{}", revoked.error().message());
            logger::error("local-control", message);
            set_status(RuntimeStatusKind::Error, message);
        }
    }
}

void LocalControlRuntime::save_last_port(std::uint16_t port) {
    auto warn = [](const std::string& why) {
        logger::warn("config", fmt::format("保存本地服务端口失败：{}", why));
    };
    const app::AppHandle handle = handle_.lock();
    if (!handle) return warn("应用状态尚未就绪");
    auto path = config::config_path(handle);
    if (!path) return warn(path.error());
    auto state = handle.state();
    if (!state) return warn("应用状态尚未就绪");
    // AppState.config is held across copy, write and replace, so no other writer's change is
    // lost between them; the configuration write gate is not taken.
    auto cfg = state->config.lock();
    config::AppConfig copy = *cfg;
    copy.externalControl.lastPort = port;
    if (auto written = config::save_config_to(*path, copy); !written) return warn(written.error());
    *cfg = std::move(copy);
}

nlohmann::ordered_json LocalControlRuntime::status() const {
    std::lock_guard lk(state_mu_);
    nlohmann::ordered_json j;
    j["status"] = status_text(kind_);
    if (message_) j["message"] = *message_;
    if (kind_ == RuntimeStatusKind::Running && server_) {
        j["baseUrl"] = server_->base_url();
        j["apiDocsUrl"] = server_->base_url() + "/api-docs";
    }
    return j;
}

void LocalControlRuntime::set_status(RuntimeStatusKind kind, std::optional<std::string> message) {
    {
        std::lock_guard lk(state_mu_);
        kind_ = kind;
        message_ = std::move(message);
    }
    emit_status();
}

void LocalControlRuntime::emit_status() const {
    const app::AppHandle handle = handle_.lock();
    if (!handle) return;
    (void)handle.shell().emit_all("local-control-status", status());
}

}  // namespace local_control
