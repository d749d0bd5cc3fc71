#pragma once
// Running one attempt under a download's control handle: a skip or cancel the user asks for ends
// the attempt at once, also while it waits on the network.
//
// The work of an attempt runs on the calling thread. While it runs, the race is this thread's
// current race: every wait of the HTTP client's operations (install/http_client.hpp) on this
// thread wakes on the handle's notification, checks the request and, when the request ends the
// attempt, aborts its transfer; the race then ends with skipped or cancelled, whatever the work
// returned. Other waits inside the work are not interrupted: their request is seen when the work
// returns.
#include "context/download_ctl.hpp"
#include "context/state.hpp"
#include "install/attempt.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace download {

// A shared copy of AppState.install_ctl: the handle of the running scrcpy install, or null.
std::shared_ptr<InstallCtl> install_ctl(app::AppState& state);

// Which requests end a raced attempt: race_ctl honours skip and cancel, race_cancel only cancel
// (a skip is consumed and has no effect).
enum class RaceMode { SkipOrCancel, CancelOnly };

// Consumes the handle's request and returns the attempt error it ends the work with under
// `mode`, or nullopt to go on.
std::optional<AttemptError> check_request(InstallCtl& ctl, RaceMode mode);

namespace race {

// One race on a thread's stack of races.
struct Frame {
    InstallCtl* ctl = nullptr;
    RaceMode mode = RaceMode::SkipOrCancel;
    std::optional<AttemptError> outcome;  // set by the wait that ended the work
    Frame* outer = nullptr;
};

// The innermost race of the calling thread, or null outside every race.
Frame* current();

// Checks the request of every race of the calling thread, innermost first; the first that ends
// its work is recorded in its frame and returned.
std::optional<AttemptError> check_all();

// The core of race_ctl and race_cancel for work without a value.
std::expected<void, AttemptError> run(
    InstallCtl& ctl, RaceMode mode, const std::function<std::expected<void, AttemptError>()>& work);

}  // namespace race

namespace race {

template <class Work>
auto run_typed(InstallCtl& ctl, RaceMode mode, Work& work) -> std::invoke_result_t<Work&> {
    using R = std::invoke_result_t<Work&>;
    using T = typename R::value_type;
    if constexpr (std::is_void_v<T>) {
        return run(ctl, mode, [&]() -> std::expected<void, AttemptError> { return work(); });
    } else {
        std::optional<T> value;
        auto ran = run(ctl, mode, [&]() -> std::expected<void, AttemptError> {
            R r = work();
            if (!r) return std::unexpected(std::move(r.error()));
            value.emplace(std::move(*r));
            return {};
        });
        if (!ran) return std::unexpected(std::move(ran.error()));
        return R(std::move(*value));
    }
}

}  // namespace race

// Runs `work` (returning std::expected<T, AttemptError>) under the handle: a pending skip or cancel
// ends it as skipped or cancelled before it starts; one that arrives while it waits on the network
// ends it at once; a notification that finds no request leaves it running. When the work returns
// and a request is pending, the request wins (it is looked at first).
template <class Work>
auto race_ctl(InstallCtl& ctl, Work&& work) -> std::invoke_result_t<Work&> {
    return race::run_typed(ctl, RaceMode::SkipOrCancel, work);
}

// race_ctl for work that only a cancel may stop: a pending skip is consumed and has no effect.
template <class Work>
auto race_cancel(InstallCtl& ctl, Work&& work) -> std::invoke_result_t<Work&> {
    return race::run_typed(ctl, RaceMode::CancelOnly, work);
}

}  // namespace download
