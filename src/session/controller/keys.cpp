// `controller_key` and the shell warm-up. A press is one line "input keyevent {code}" written
// into the connection's persistent shell on the blocking pool; a failed write gets one more try
// through a new shell. Only the connection's own shell is held across the write, never a member
// of the application state.
#include "session/controller/keys.hpp"

#include "context/run_blocking.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "session/controller/commands.hpp"
#include "session/controller/target.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace controller {

using ui_message::UserError;

namespace {

struct KeyButton {
    std::string_view id;
    int code;
};

constexpr std::array<KeyButton, 8> kKeyButtons{{
    {"home", 3},
    {"back", 4},
    {"menu", 82},
    {"volumeUp", 24},
    {"volumeDown", 25},
    {"mute", 164},
    {"power", 26},
    {"recents", 187},
}};

// At most two attempts: a shell whose write failed (it ended, or stopped reading) is discarded
// and the second attempt starts a new one. The error of the second write is the one reported.
std::expected<void, UserError> press(ShellPool& pool, const SessionTarget& target, int code) {
    const std::string line = fmt::format("input keyevent {}\n", code);
    std::string failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto lease = pool.ensure(target.connection_id, target.scrcpy_dir);
        if (!lease) return std::unexpected(std::move(lease.error()));
        auto written = lease->write_all(line, kKeyWriteTimeout);
        if (written) return {};
        failure = std::move(written.error());
        lease->discard();
    }
    return std::unexpected(UserError::make("controller.actionFailed")
                               .with_detail(fmt::format("向 adb shell 写入按键失败：{}", failure)));
}

// An optional detail as the warm-up's log line shows it: Some("…") or None.
std::string shown_detail(const std::optional<std::string>& detail) {
    return detail ? fmt::format("Some({})", text::debug_quote(*detail)) : std::string("None");
}

}  // namespace

std::optional<int> key_code(std::string_view button_id) {
    for (const auto& key : kKeyButtons)
        if (key.id == button_id) return key.code;
    return std::nullopt;
}

void warm_up(const app::AppHandle& handle, const std::string& session_id) {
    auto target = session_target(handle, session_id);
    auto state = handle.state();
    if (!target || !state) return;
    auto lease = state->shells.ensure(target->connection_id, target->scrcpy_dir);
    if (!lease)
        logger::warn("controller",
                     fmt::format("预热 adb shell 失败（{}）：{}", target->connection_id,
                                 shown_detail(lease.error().detail)));
}

app::CommandResult cmd_key(const app::AppHandle& h, const std::string& session_id,
                           const std::string& button_id) {
    const auto code = key_code(button_id);
    if (!code) return std::unexpected(UserError::make("controller.buttonUnknown"));
    auto target = session_target(h, session_id);
    if (!target) return std::unexpected(std::move(target.error()));
    auto state = h.state();
    if (!state) return std::unexpected(UserError::make("controller.sessionNotFound"));
    auto pressed = download::run_blocking(
        [state, target = std::move(*target), code = *code]() -> std::expected<void, UserError> {
            return press(state->shells, target, code);
        });
    if (!pressed) {
        // The device action failed: every window hears of it, the page also gets the reply.
        (void)h.shell().emit_all("controller-notice", pressed.error().to_json());
        return std::unexpected(std::move(pressed.error()));
    }
    return nlohmann::ordered_json(nullptr);
}

}  // namespace controller
