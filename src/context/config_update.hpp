#pragma once
// The update pattern every configuration writer follows: copy the configuration under
// AppState.config, change the copy, raise deviceList.revision when the device domain changed,
// write the copy, and only then make it the in-memory configuration. The asynchronous command
// writers first queue on config::with_config_write.GATE, which admits them in arrival order.
//
// Lock order: the gate, then AppState.config. Never take the gate while holding any member of
// the application state.
#include "context/data_root.hpp"
#include "context/handle.hpp"
#include "context/run_blocking.hpp"
#include "foundation/config_file.hpp"
#include "foundation/config_records.hpp"
#include "foundation/ui_message.hpp"
#include "runtime/write_gate.hpp"

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

namespace config {

// Runs a blocking writer on the blocking pool while holding GATE; returns the writer's result.
// A writer that fails instead of returning gives "后台任务执行失败：{}" in its own error type.
struct WithConfigWrite {
    runtime::FifoGate GATE;

    template <class F>
    auto operator()(F&& writer) -> std::invoke_result_t<F&> {
        auto guard = GATE.lock();
        return download::run_blocking(std::forward<F>(writer));
    }
};

inline WithConfigWrite with_config_write;

// The revision after a device-domain change: one more, stopping at the largest value.
constexpr std::uint64_t next_revision(std::uint64_t revision) {
    return revision == std::numeric_limits<std::uint64_t>::max() ? revision : revision + 1;
}

// Sets copy.deviceList.revision to current's plus one when their device domains differ.
void raise_revision_if_changed(const AppConfig& current, AppConfig& copy);

// A failed configuration write as the user sees it: "config.saveFailed" with the text as detail.
ui_message::UserError save_failed(std::string detail);

// The blocking persist pattern. `change` is called with the copy and returns
// std::expected<void, ui_message::UserError>; its failure is returned unchanged and nothing is
// written. A path or write failure becomes save_failed. Returns the saved configuration.
template <class Change>
std::expected<AppConfig, ui_message::UserError> mutate_and_persist(const app::AppHandle& handle,
                                                                   Change&& change) {
    auto path = config_path(handle);
    if (!path) return std::unexpected(save_failed(path.error()));
    auto state = handle.state();
    if (!state) return std::unexpected(ui_message::UserError::from("应用状态尚未就绪"));
    auto cfg = state->config.lock();
    AppConfig copy = *cfg;
    std::expected<void, ui_message::UserError> changed = change(copy);
    if (!changed) return std::unexpected(changed.error());
    raise_revision_if_changed(*cfg, copy);
    auto saved = save_config_to(*path, copy);
    if (!saved) return std::unexpected(save_failed(saved.error()));
    *cfg = copy;
    return copy;
}

// The same pattern queued on the write gate and run on the blocking pool.
template <class Change>
std::expected<AppConfig, ui_message::UserError> mutate_and_persist_async(
    const app::AppHandle& handle, Change change) {
    return with_config_write([handle, change = std::move(change)]() mutable {
        return mutate_and_persist(handle, change);
    });
}

}  // namespace config
