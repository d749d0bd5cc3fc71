#pragma once
// The download channels of one run and the loop that tries them one after another: the direct
// route first, then every configured download proxy, leaving out those that failed for a lasting
// cause or were skipped earlier in this run (AppState.channel_memory), with the log lines and
// failure texts the user reads.
#include "context/download_ctl.hpp"
#include "context/locked.hpp"
#include "context/state.hpp"
#include "install/attempt.hpp"
#include "install/install_ctl.hpp"
#include "install/install_records.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace download {

// A copy of channels.proxies, read under AppState.config.
std::vector<std::string> proxy_addresses(app::AppState& state);

// The direct channel, then a proxy channel for each address validate_proxy_address accepts (in
// its normalised form), in configuration order. Rejected addresses are left out silently.
std::vector<Channel> resolve_channels(const std::vector<std::string>& proxies);

// The channels of `channels`, in order, that are neither failed nor skipped in `memory`; when that
// leaves none, all of them.
std::vector<Channel> usable_channels(const ChannelMemory& memory,
                                     const std::vector<Channel>& channels);

// Records one attempt's outcome: a skip puts the channel in `skipped`; a sticky failure puts it in
// `failed`; every failure adds the note "{label}：{message}". A cancel records nothing.
void record_attempt_error(ChannelMemory& memory, std::vector<std::string>& notes,
                          const Channel& channel, const AttemptError& error);

// How the loop ended without a value: cancelled by the user, or the failure text to show.
struct ChannelsFailure {
    bool cancelled = false;
    std::string text;  // empty when cancelled

    static ChannelsFailure cancel() { return {true, {}}; }
    bool operator==(const ChannelsFailure&) const = default;
};

// "全部下载通道均失败（{notes joined by "；"}）。{hint}", or, without notes (every channel was
// skipped), "本次下载未完成：可用通道都被你跳过了。{hint}".
std::string channels_failure_text(const std::vector<std::string>& notes);

// Runs before each attempt with its 1-based position, the number of usable channels and the
// channel.
using Announce = std::function<void(std::size_t i, std::size_t n, const Channel& channel)>;

template <class T>
struct Attempted {
    T value;
    Channel channel;  // the channel that produced the value
};

namespace detail {
// The loop itself; `work` stores its value on success.
std::expected<Channel, ChannelsFailure> attempt_loop(
    app::Locked<ChannelMemory>& memory, const std::vector<Channel>& channels,
    const std::shared_ptr<InstallCtl>& ctl, const Announce& announce,
    const std::function<std::expected<void, AttemptError>(const Channel&)>& work);
}  // namespace detail

// Tries the usable channels of `channels` in order (log scope "env"): logs INFO
// "尝试下载通道 {i}/{n}：{label}", announces, runs `work` (under race_ctl when `ctl` is given);
// success ends the loop with the value and its channel; a failure is logged as WARN and recorded,
// a skip is logged and recorded, and the next channel follows; a cancel ends the loop at once.
// After the last channel: channels_failure_text of the notes. `memory` is locked only to pick the
// channels and to record one outcome.
template <class Work>
auto attempt_channels(app::Locked<ChannelMemory>& memory, const std::vector<Channel>& channels,
                      const std::shared_ptr<InstallCtl>& ctl, const Announce& announce, Work&& work)
    -> std::expected<Attempted<typename std::invoke_result_t<Work&, const Channel&>::value_type>,
                     ChannelsFailure> {
    using T = typename std::invoke_result_t<Work&, const Channel&>::value_type;
    std::optional<T> value;
    auto channel = detail::attempt_loop(memory, channels, ctl, announce,
                                        [&](const Channel& c) -> std::expected<void, AttemptError> {
                                            auto r = work(c);
                                            if (!r) return std::unexpected(std::move(r.error()));
                                            value.emplace(std::move(*r));
                                            return {};
                                        });
    if (!channel) return std::unexpected(std::move(channel.error()));
    return Attempted<T>{std::move(*value), std::move(*channel)};
}

}  // namespace download
