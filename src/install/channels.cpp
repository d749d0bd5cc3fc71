#include "install/channels.hpp"

#include "foundation/logger.hpp"
#include "install/proxy.hpp"

#include <fmt/format.h>

namespace download {

namespace {
constexpr const char* kScope = "env";
}  // namespace

std::vector<std::string> proxy_addresses(app::AppState& state) {
    return state.config.with([](config::AppConfig& c) { return c.channels.proxies; });
}

std::vector<Channel> resolve_channels(const std::vector<std::string>& proxies) {
    std::vector<Channel> channels{Channel::direct()};
    for (const auto& address : proxies)
        if (auto normalised = validate_proxy_address(address))
            channels.push_back(Channel::proxy(std::move(*normalised)));
    return channels;
}

std::vector<Channel> usable_channels(const ChannelMemory& memory,
                                     const std::vector<Channel>& channels) {
    auto listed = [](const std::vector<Channel>& list, const Channel& c) {
        for (const auto& x : list)
            if (x == c) return true;
        return false;
    };
    std::vector<Channel> usable;
    for (const auto& c : channels)
        if (!listed(memory.failed, c) && !listed(memory.skipped, c)) usable.push_back(c);
    return usable.empty() ? channels : usable;
}

void record_attempt_error(ChannelMemory& memory, std::vector<std::string>& notes,
                          const Channel& channel, const AttemptError& error) {
    switch (error.kind) {
        case AttemptError::Kind::Skipped:
            push_unique(memory.skipped, channel);
            return;
        case AttemptError::Kind::Cancelled:
            return;
        case AttemptError::Kind::Failed:
            if (error.failure.sticky) push_unique(memory.failed, channel);
            notes.push_back(
                fmt::format("{}：{}", channel.label(), redact_credentials(error.failure.message)));
            return;
    }
}

std::string channels_failure_text(const std::vector<std::string>& notes) {
    if (notes.empty()) return fmt::format("本次下载未完成：可用通道都被你跳过了。{}", kInstallHint);
    return fmt::format("全部下载通道均失败（{}）。{}", fmt::join(notes, "；"), kInstallHint);
}

namespace detail {

std::expected<Channel, ChannelsFailure> attempt_loop(
    app::Locked<ChannelMemory>& memory, const std::vector<Channel>& channels,
    const std::shared_ptr<InstallCtl>& ctl, const Announce& announce,
    const std::function<std::expected<void, AttemptError>(const Channel&)>& work) {
    const auto usable = memory.with([&](ChannelMemory& m) { return usable_channels(m, channels); });
    const std::size_t n = usable.size();
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < n; ++i) {
        const Channel& channel = usable[i];
        logger::info(kScope, fmt::format("尝试下载通道 {}/{}：{}", i + 1, n, channel.label()));
        if (announce) announce(i + 1, n, channel);
        auto attempt = [&] { return work(channel); };
        const auto outcome = ctl ? race_ctl(*ctl, attempt) : attempt();
        if (outcome) return channel;
        const AttemptError& error = outcome.error();
        if (error.is_cancelled()) return std::unexpected(ChannelsFailure::cancel());
        if (error.is_failed())
            logger::warn(kScope,
                         fmt::format("通道「{}」失败：{}{}", channel.label(),
                                     redact_credentials(error.failure.message),
                                     error.failure.sticky ? "（本次运行内不再尝试该通道）" : ""));
        else
            logger::info(kScope,
                         fmt::format("用户切换通道：跳过「{}」（不计为失败）", channel.label()));
        memory.with([&](ChannelMemory& m) { record_attempt_error(m, notes, channel, error); });
    }
    return std::unexpected(ChannelsFailure{false, channels_failure_text(notes)});
}

}  // namespace detail

}  // namespace download
