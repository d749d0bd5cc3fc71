#pragma once
// Records of the install and update side held in the application state. They start empty; the
// download and update code fills them while an install or an update runs.
#include "foundation/ui_message.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace download {

// What the user asked of a running download.
enum class InstallRequest { None, SkipChannel, Cancel };

// The steering handle of one running download, shared between the download and the commands that
// steer it. `request` wakes a download that waits on `notify`.
class InstallCtl {
  public:
    void request(InstallRequest r) {
        {
            std::lock_guard lk(mu_);
            // A cancel is final: a later skip must not weaken it.
            if (request_ != InstallRequest::Cancel) request_ = r;
        }
        cv_.notify_all();
    }
    // Returns the pending request and resets a skip (a cancel stays).
    InstallRequest take() {
        std::lock_guard lk(mu_);
        InstallRequest r = request_;
        if (r == InstallRequest::SkipChannel) request_ = InstallRequest::None;
        return r;
    }
    InstallRequest peek() const {
        std::lock_guard lk(mu_);
        return request_;
    }
    // Waits until a request arrives or `pred_timeout` passes; returns the request seen.
    template <class Duration>
    InstallRequest wait_for(Duration d) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, d, [&] { return request_ != InstallRequest::None; });
        return request_;
    }

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    InstallRequest request_ = InstallRequest::None;
};

// A downloaded scrcpy release awaiting the install step or the user's confirmation. The same
// record, with an empty `reason`, carries a verified archive to the install step.
struct PendingInstall {
    std::string version;
    std::string asset_name;
    std::filesystem::path archive;
    // The staging folder that holds the archive; the install step removes it when it ends.
    std::filesystem::path staging;
    // The target's fallback note (set when the best-fit version replaced the wanted one).
    std::optional<std::string> fallback_note;
    // The full URL the archive came from.
    std::string channel_url;
    // Why the archive is unverified; empty for a verified one.
    std::string reason;
    // The channel that delivered the archive: as the page shows it, and its label for logs.
    ui_message::ChannelView channel_view;
    std::string channel_label;
};

// The download channels that failed or were skipped in this run (keys: "official" or a proxy URL).
struct ChannelMemory {
    std::set<std::string> failed;
    std::set<std::string> skipped;
};

}  // namespace download

namespace app_update {

// The application update found by the last check.
struct AppUpdatePlan {
    std::string version;
    std::string asset_name;
    std::string url;
    std::uint64_t size = 0;
};

// The downloaded update package.
struct PendingAppUpdate {
    std::string version;
    std::filesystem::path package;
};

}  // namespace app_update
