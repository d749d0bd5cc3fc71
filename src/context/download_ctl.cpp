#include "context/download_ctl.hpp"

#include <fmt/format.h>

namespace download {

std::string redact_credentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const auto scheme_end = text.find("://", pos);
        if (scheme_end == std::string_view::npos) break;
        const std::size_t authority = scheme_end + 3;
        // The authority ends at the path, query or fragment, or where the URL itself ends.
        std::size_t end = authority;
        while (end < text.size()) {
            const char c = text[end];
            if (c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' ||
                c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>' || c == ')')
                break;
            ++end;
        }
        const auto at = text.substr(authority, end - authority).rfind('@');
        out.append(text.substr(pos, authority - pos));
        if (at != std::string_view::npos) {
            out.append("***");
            out.append(text.substr(authority + at, end - authority - at));
        } else {
            out.append(text.substr(authority, end - authority));
        }
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

const std::string& Channel::prefix() const {
    static const std::string none;
    return prefix_ ? *prefix_ : none;
}

ui_message::ChannelView Channel::view() const {
    return prefix_ ? ui_message::ChannelView::proxy(*prefix_) : ui_message::ChannelView::official();
}

std::string Channel::label() const {
    if (!prefix_) return "GitHub 直连";
    return fmt::format("代理 {}", redact_credentials(*prefix_));
}

std::string Channel::url_for(std::string_view upstream) const {
    if (!prefix_) return std::string(upstream);
    std::string_view prefix = *prefix_;
    while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
    while (!upstream.empty() && upstream.front() == '/') upstream.remove_prefix(1);
    return fmt::format("{}/{}", prefix, upstream);
}

bool push_unique(std::vector<Channel>& list, const Channel& channel) {
    for (const auto& c : list)
        if (c == channel) return false;
    list.push_back(channel);
    return true;
}

void InstallCtl::request(InstallRequest r) {
    request_.store(static_cast<std::uint8_t>(r), std::memory_order_release);
    std::lock_guard lk(mu_);
    ++generation_;
    for (auto& [id, waker] : wakers_) waker();
    cv_.notify_all();
}

std::uint64_t InstallCtl::notifications() const {
    std::lock_guard lk(mu_);
    return generation_;
}

bool InstallCtl::wait_since(std::uint64_t seen,
                            std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lk(mu_);
    return cv_.wait_until(lk, deadline, [&] { return generation_ != seen; });
}

void InstallCtl::wait() const {
    std::unique_lock lk(mu_);
    const auto seen = generation_;
    cv_.wait(lk, [&] { return generation_ != seen; });
}

InstallCtl::Subscription InstallCtl::subscribe(std::function<void()> waker) const {
    std::lock_guard lk(mu_);
    const auto id = next_id_++;
    wakers_.emplace(id, std::move(waker));
    return Subscription(this, id);
}

InstallCtl::Subscription::~Subscription() {
    if (!ctl_) return;
    std::lock_guard lk(ctl_->mu_);
    ctl_->wakers_.erase(id_);
}

}  // namespace download
