#include "app/config_commands.hpp"

#include "context/args.hpp"

#include "context/config_update.hpp"
#include "context/data_root.hpp"
#include "foundation/config_file.hpp"
#include "foundation/config_json.hpp"
#include "foundation/logger.hpp"
#include "local_control/runtime.hpp"
#include "runtime/executor.hpp"
#include "session/controller/reconcile.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace config {

namespace {

std::expected<AppConfig, std::string> current_config(const app::AppHandle& handle) {
    auto state = handle.state();
    if (!state) return std::unexpected(std::string("应用状态尚未就绪"));
    return state->config.copy();
}

void apply_retention(std::optional<std::uint32_t> wanted) {
    logger::LogSink* sink = logger::SINK.get();
    if (!sink) return;
    if (sink->keep_days() == wanted) return;
    sink->set_keep_days(wanted);
    sink->cleanup_now();
    std::string what = wanted ? fmt::format("保留 {} 天", *wanted) : std::string("永久保留");
    logger::info("app", fmt::format("日志保留策略改为「{}」", what));
}

}  // namespace

AppConfig merge_front_end_sections(const AppConfig& base, const AppConfig& incoming) {
    AppConfig out = base;
    out.defaults = incoming.defaults;
    out.overrides.clear();
    for (const auto& [id, entry] : incoming.overrides) {
        bool known = std::any_of(out.devices.begin(), out.devices.end(),
                                 [&](const Device& d) { return d.id == id; });
        if (known) out.overrides.emplace(id, entry);
    }
    out.appParams = incoming.appParams;
    out.normalize_app_params();
    out.migrations = incoming.migrations;
    out.ui = incoming.ui;
    out.logging = incoming.logging;
    out.update = incoming.update;
    out.tray = incoming.tray;
    out.tray.normalize();
    out.access = incoming.access;
    out.access.normalize();
    out.controller = incoming.controller;
    out.controller.normalize();
    out.externalControl.orvoEnabled = incoming.externalControl.orvoEnabled;
    return out;
}

std::expected<nlohmann::json, std::string> get_config_command(const app::AppHandle& handle) {
    auto text = get_config_text(handle);
    if (!text) return std::unexpected(text.error());
    return nlohmann::json::parse(*text);
}

std::expected<std::string, std::string> get_config_text(const app::AppHandle& handle) {
    auto cfg = current_config(handle);
    if (!cfg) return std::unexpected(cfg.error());
    return dump_compact(to_json(*cfg));
}

std::expected<void, std::string> save_config_command(const app::AppHandle& handle,
                                                     const nlohmann::json& config) {
    auto incoming = read_config_value(config);
    if (!incoming)
        return std::unexpected(app::args::invalid_args("config", "save_config", incoming.error()));
    const auto retention = Logging::retention_days(incoming->logging.retention);

    auto result = with_config_write(
        [handle, in = std::move(*incoming)]() -> std::expected<bool, std::string> {
            auto state = handle.state();
            if (!state) return std::unexpected(std::string("应用状态尚未就绪"));
            auto cfg = state->config.lock();
            AppConfig copy = merge_front_end_sections(*cfg, in);
            auto saved = save_config_to_disk(handle, copy);
            if (!saved) return std::unexpected(saved.error());
            *cfg = std::move(copy);
            return cfg->externalControl.orvoEnabled;
        });
    if (!result) return std::unexpected(result.error());

    apply_retention(retention);
    // The flag is read again when the reconcile's turn comes, so saves that follow each other
    // quickly leave the service as the last one says.
    runtime::instance().spawn_blocking([lc = handle.local_control(), handle] {
        if (!lc) return;
        lc->reconcile([&handle] {
            auto state = handle.state();
            return state &&
                   state->config.with([](auto& c) { return c.externalControl.orvoEnabled; });
        });
    });
    controller::request_reconcile(handle);
    return {};
}

}  // namespace config
