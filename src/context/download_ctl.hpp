#pragma once
// The download records the application state holds between downloads: the channel (one way to
// reach a release file), the memory of channels that failed or were skipped in this run, and the
// control handle through which the user skips the current channel or cancels a running download.
// The loop that uses them lives in install/channels.hpp.
#include "foundation/ui_message.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace download {

// `text` with the user name and password of every URL in it replaced by "***"
// ("https://u:p@host/x" -> "https://***@host/x"). Everything else is kept as it is. Every URL that
// reaches a log line or a failure text goes through this: a proxy prefix may carry credentials.
std::string redact_credentials(std::string_view text);

// The direct route to the code-hosting site (shown as "official"), or a download proxy: a URL
// prefix put in front of the upstream URL.
class Channel {
  public:
    static Channel direct() { return Channel(); }
    // `prefix` is a normalised proxy address (download::validate_proxy_address).
    static Channel proxy(std::string prefix) { return Channel(std::move(prefix)); }

    bool is_direct() const { return !prefix_.has_value(); }
    // The proxy prefix; empty for the direct channel.
    const std::string& prefix() const;

    // {"kind":"official"} or {"kind":"proxy","url": prefix}, for the page.
    ui_message::ChannelView view() const;
    // "GitHub 直连" or "代理 {}" with the prefix, its credentials redacted: the channel's name in
    // log lines and failure texts.
    std::string label() const;
    // The URL to fetch: `upstream` unchanged for the direct channel; for a proxy the prefix
    // without trailing "/", one "/", then `upstream` without leading "/".
    std::string url_for(std::string_view upstream) const;

    bool operator==(const Channel&) const = default;

  private:
    Channel() = default;
    explicit Channel(std::string prefix) : prefix_(std::move(prefix)) {}
    std::optional<std::string> prefix_;
};

// Appends `channel` unless the list holds it already; true when it was appended.
bool push_unique(std::vector<Channel>& list, const Channel& channel);

// The channels kept out of later attempts until the next successful download, one record for the
// whole process (AppState.channel_memory).
struct ChannelMemory {
    std::vector<Channel> failed;   // attempts that failed with a lasting cause
    std::vector<Channel> skipped;  // channels the user skipped
    void clear() {
        failed.clear();
        skipped.clear();
    }
};

// What the user asked of a running download. The values are those of the handle's request byte.
enum class InstallRequest : std::uint8_t { None = 0, SkipChannel = 1, Cancel = 2 };

// The control handle of one running download, shared between the download and the commands that
// steer it. A request stays in the handle until a check consumes it (`take`); a skip replaces a
// pending cancel and a cancel a pending skip. Every request wakes all current waiters: threads in
// `wait` and the registered wakers (a network transfer registers its wake-up, so a request ends
// its wait at once). A handle is never reused: every run gets a new one.
class InstallCtl {
  public:
    InstallCtl() = default;
    InstallCtl(const InstallCtl&) = delete;
    InstallCtl& operator=(const InstallCtl&) = delete;

    void request_skip() { request(InstallRequest::SkipChannel); }
    void request_cancel() { request(InstallRequest::Cancel); }
    // Stores `r` (replacing any pending request) and wakes every waiter.
    void request(InstallRequest r);

    // The pending request, replaced by None: each request is consumed by exactly one check.
    InstallRequest take() {
        return static_cast<InstallRequest>(request_.exchange(0, std::memory_order_acq_rel));
    }
    // The pending request, left in place.
    InstallRequest peek() const {
        return static_cast<InstallRequest>(request_.load(std::memory_order_acquire));
    }

    // Counts the wake-ups. Read it before checking the request, then wait with it: a request
    // made between the check and the wait is not lost.
    std::uint64_t notifications() const;
    // Blocks until a wake-up after `seen` (see notifications()) or until `deadline`; true when
    // woken.
    bool wait_since(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const;
    // Blocks until the next wake-up after the call began.
    void wait() const;

    // While the returned subscription lives, every wake-up also calls `waker`, on the requesting
    // thread under the handle's lock: a waker must be short, must not block and must not call
    // into the handle. Once the subscription is gone its waker is never called again.
    class Subscription {
      public:
        Subscription() = default;
        Subscription(Subscription&& o) noexcept : ctl_(o.ctl_), id_(o.id_) { o.ctl_ = nullptr; }
        Subscription& operator=(Subscription&&) = delete;
        Subscription(const Subscription&) = delete;
        ~Subscription();

      private:
        friend class InstallCtl;
        Subscription(const InstallCtl* ctl, std::uint64_t id) : ctl_(ctl), id_(id) {}
        const InstallCtl* ctl_ = nullptr;
        std::uint64_t id_ = 0;
    };
    [[nodiscard]] Subscription subscribe(std::function<void()> waker) const;

  private:
    std::atomic<std::uint8_t> request_{0};
    mutable std::mutex mu_;  // guards generation_, wakers_, next_id_
    mutable std::condition_variable cv_;
    std::uint64_t generation_ = 0;
    mutable std::uint64_t next_id_ = 1;
    mutable std::map<std::uint64_t, std::function<void()>> wakers_;
};

}  // namespace download
