#pragma once
// The verified download: an install request becomes a scrcpy release archive in a staging folder
// beside the scrcpy folder, checked against the release's official SHA-256 sums. A verified
// archive goes on to the installation step at once; one that cannot be checked waits in
// AppState.pending_install for the user; a mismatch is abandoned. The scrcpy folder itself is
// touched only by the installation step, so a bad archive never reaches it.
//
// Threading: download_and_verify waits on the network, hashes the archive and runs the
// installation step; it belongs on the blocking pool. Locks are taken one at a time, briefly.
#include "context/download_ctl.hpp"
#include "context/handle.hpp"
#include "context/state.hpp"
#include "install/channels.hpp"
#include "install/http_client.hpp"
#include "install/install_records.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace download {

// The sums files of a release, tried in this order.
inline constexpr std::array<std::string_view, 2> kSumsFiles{"SHA256SUMS.txt", "SHA256SUMS"};

// The SHA-256 of the file as 64 lower-case hexadecimal characters, read in 64 KiB blocks; or
// "读取下载文件失败：{os error}".
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

// The outcome of the checksum comparison.
struct Verification {
    enum class Kind { Verified, Mismatch, Unavailable };
    Kind kind = Kind::Unavailable;
    std::string expected;  // Mismatch: the official digest, in lower case
    std::string actual;    // Mismatch: the computed digest
    std::string reason;    // Unavailable: why no official digest could be had

    static Verification verified() { return {Kind::Verified, {}, {}, {}}; }
    static Verification mismatch(std::string expected, std::string actual) {
        return {Kind::Mismatch, std::move(expected), std::move(actual), {}};
    }
    static Verification unavailable(std::string reason) {
        return {Kind::Unavailable, {}, {}, std::move(reason)};
    }
    bool operator==(const Verification&) const = default;
};

// Compares `actual` with the line of `sums` that names `asset`. A line counts when its first two
// white-space separated tokens exist and the first is 64 ASCII hexadecimal digits; its file name
// is the second token without leading "*" and then without leading "./". The first counting
// line naming the asset decides. None: Unavailable "官方 SHA256SUMS.txt 中缺少 {asset} 的条目"
// (whichever sums file was read).
Verification verify_sums(std::string_view sums, std::string_view asset, std::string_view actual);

// The address of the sums file `name` beside `target_url` (everything up to its last "/"), or
// none for a URL without "/".
std::optional<std::string> sums_url(std::string_view target_url, std::string_view name);

// The first sums file that `channel` delivers, trying kSumsFiles in order; or
// "官方校验值文件不可获取（{name：cause；…}）". Honours the races of the calling thread.
std::expected<std::string, std::string> fetch_sums_with(HttpClient& client, const Channel& channel,
                                                        std::string_view target_url);

// Takes the pending install out of the state and removes its staging folder quietly.
void discard_pending(app::AppState& state);

// The whole run of an install request (log scope "env"): channels and client, the target (the
// latest release when `latest`, else the best-fit version), the staging folder, the download
// over the channels with progress events, the sums file through the channel that delivered the
// archive (only a cancel counts there), the digest, then: verified, the installation step on the
// blocking pool and its outcome; unavailable, the pending install and "needsConfirmation";
// mismatch, a failure. The staging folder is removed on every way out but the pending install.
// Failure: a cancel, or the text the command sends as the detail of "install.failed".
std::expected<InstallOutcome, ChannelsFailure> download_and_verify(
    const app::AppHandle& handle, app::AppState& state, const std::shared_ptr<InstallCtl>& ctl,
    bool latest);

}  // namespace download
