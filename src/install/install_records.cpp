#include "install/install_records.hpp"

#include <fmt/format.h>

#include <chrono>

#include <unistd.h>

namespace download {

InstallProgress InstallProgress::plain(std::string phase, std::uint8_t percent,
                                       std::optional<ui_message::ChannelView> channel) {
    InstallProgress p;
    p.phase = std::move(phase);
    p.percent = percent;
    p.channel_view = std::move(channel);
    return p;
}

InstallProgress InstallProgress::with_asset(std::string asset_name) && {
    asset = std::move(asset_name);
    return std::move(*this);
}

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json InstallProgress::to_json() const {
    nlohmann::ordered_json j;
    j["phase"] = phase;
    j["percent"] = percent;
    j["attempt"] = attempt;
    j["attemptTotal"] = attempt_total;
    j["asset"] = or_null(asset);
    j["done"] = or_null(done);
    j["total"] = or_null(total);
    j["version"] = or_null(version);
    j["channelView"] = ui_message::to_json_or_null(channel_view);
    j["attemptChannelView"] = ui_message::to_json_or_null(attempt_channel_view);
    j["replaceStoppingAdb"] = or_null(replace_stopping_adb);
    return j;
}

void emit_progress(const app::AppHandle& handle, const InstallProgress& progress) {
    (void)handle.shell().emit_all("scrcpy-install-progress", progress.to_json());
}

void emit_attempt(const app::AppHandle& handle, std::uint32_t attempt, std::uint32_t attempt_total,
                  const Channel& channel) {
    auto p = InstallProgress::plain("download", 0);
    p.attempt = attempt;
    p.attempt_total = attempt_total;
    p.attempt_channel_view = channel.view();
    emit_progress(handle, p);
}

nlohmann::ordered_json InstallOutcome::to_json() const {
    nlohmann::ordered_json j;
    j["status"] = status;
    j["version"] = version;
    j["asset"] = asset;
    j["channelUrl"] = channel_url;
    j["verified"] = verified;
    j["channelView"] = ui_message::to_json_or_null(channel_view);
    j["unverifiedReasonMessage"] = ui_message::to_json_or_null(unverified_reason_message);
    j["noteMessage"] = ui_message::to_json_or_null(note_message);
    return j;
}

std::optional<ui_message::UserMessage> note_message(const std::optional<std::string>& note,
                                                    std::string_view version) {
    if (!note) return std::nullopt;
    return ui_message::UserMessage::make("install.fallbackToBestFit")
        .with_params(nlohmann::ordered_json{{"version", version}});
}

std::string unique_suffix() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return fmt::format("{}-{}", static_cast<long long>(::getpid()), nanos < 0 ? 0 : nanos);
}

}  // namespace download
