#include "install/verified_download.hpp"

#include "context/tool_folder.hpp"
#include "foundation/fs_atomic.hpp"
#include "foundation/logger.hpp"
#include "install/install_ctl.hpp"
#include "install/installation.hpp"
#include "install/release.hpp"
#include "install/tree.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace download {

namespace {

constexpr const char* kScope = "env";
constexpr std::size_t kDigestBlock = 64 * 1024;

struct EvpDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string read_failure(int err) {
    return fmt::format("读取下载文件失败：{}", fs_atomic::os_error_text(err));
}

bool is_hex_digest(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The first two white-space separated tokens of `line` (empty when missing).
std::pair<std::string_view, std::string_view> two_tokens(std::string_view line) {
    std::string_view tokens[2];
    std::size_t i = 0;
    for (auto& t : tokens) {
        while (i < line.size() && is_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        t = line.substr(start, i - start);
    }
    return {tokens[0], tokens[1]};
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::expected<std::string, std::string> sha256_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(read_failure(errno));
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_it{fd};

    std::unique_ptr<EVP_MD_CTX, EvpDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(fmt::format("读取下载文件失败：{}", "SHA-256 不可用"));
    std::vector<unsigned char> block(kDigestBlock);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(read_failure(errno));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
}

Verification verify_sums(std::string_view sums, std::string_view asset, std::string_view actual) {
    while (!sums.empty()) {
        const std::size_t end = sums.find('\n');
        const std::string_view line = sums.substr(0, end);
        sums = end == std::string_view::npos ? std::string_view() : sums.substr(end + 1);
        auto [digest, name] = two_tokens(line);
        if (name.empty() || !is_hex_digest(digest)) continue;
        while (name.starts_with('*')) name.remove_prefix(1);
        while (name.starts_with("./")) name.remove_prefix(2);
        if (name != asset) continue;
        std::string expected = lower(digest);
        if (expected == actual) return Verification::verified();
        return Verification::mismatch(std::move(expected), std::string(actual));
    }
    return Verification::unavailable(fmt::format("官方 {} 中缺少 {} 的条目", kSumsFiles[0], asset));
}

std::optional<std::string> sums_url(std::string_view target_url, std::string_view name) {
    const std::size_t slash = target_url.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return fmt::format("{}/{}", target_url.substr(0, slash), name);
}

std::expected<std::string, std::string> fetch_sums_with(HttpClient& client, const Channel& channel,
                                                        std::string_view target_url) {
    std::vector<std::string> notes;
    for (const auto name : kSumsFiles) {
        const auto url = sums_url(target_url, name);
        if (!url) {
            notes.push_back(fmt::format("{}：无法推导校验值地址", name));
            continue;
        }
        auto text = fetch_text(client, channel.url_for(*url));
        if (text) return std::move(*text);
        notes.push_back(fmt::format("{}：{}", name, redact_credentials(text.error().message)));
    }
    return std::unexpected(fmt::format("官方校验值文件不可获取（{}）", fmt::join(notes, "；")));
}

void discard_pending(app::AppState& state) {
    auto taken = state.pending_install.with(
        [](std::optional<PendingInstall>& p) { return std::exchange(p, std::nullopt); });
    if (taken) remove_dir_quietly(taken->staging);
}

namespace {

// The staging folder beside the scrcpy folder, created owner-only and exclusively (a name that
// is taken fails instead of being shared).
std::expected<fs::path, std::string> make_staging(const fs::path& scrcpy_dir) {
    const fs::path parent = scrcpy_dir.parent_path();
    if (parent.empty() || parent == scrcpy_dir)
        return std::unexpected(std::string("运行环境目录路径异常"));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
        return std::unexpected(
            fmt::format("创建临时目录的父目录失败：{}", fs_atomic::os_error_text(ec.value())));
    fs::path staging = parent / (".staging-scrcpy-" + unique_suffix());
    if (::mkdir(staging.c_str(), 0700) != 0)
        return std::unexpected(
            fmt::format("创建临时目录失败：{}", fs_atomic::os_error_text(errno)));
    return staging;
}

// The lookup channel first, then the others in list order.
std::vector<Channel> ordered_channels(const std::vector<Channel>& channels,
                                      const std::optional<Channel>& lookup) {
    if (!lookup || std::find(channels.begin(), channels.end(), *lookup) == channels.end())
        return channels;
    std::vector<Channel> ordered{*lookup};
    for (const auto& c : channels)
        if (c != *lookup) ordered.push_back(c);
    return ordered;
}

std::uint8_t clamp_percent(std::uint64_t p) {
    return static_cast<std::uint8_t>(p > 100 ? 100 : p);
}

}  // namespace

std::expected<InstallOutcome, ChannelsFailure> download_and_verify(
    const app::AppHandle& handle, app::AppState& state, const std::shared_ptr<InstallCtl>& ctl,
    bool latest) {
    auto fail = [](std::string text) {
        return std::unexpected(ChannelsFailure{false, std::move(text)});
    };
    const Announce announce = [&](std::size_t i, std::size_t n, const Channel& c) {
        emit_attempt(handle, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(n), c);
    };

    // 1. Channels and client.
    const auto channels = resolve_channels(proxy_addresses(state));
    auto client = http_client();
    if (!client) return fail(std::move(client.error()));

    // 2-3. The target, and the channel order it suggests.
    auto resolved = resolve_target(state.channel_memory, channels, *client, ctl, latest, announce);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const Target target = std::move(resolved->target);
    const auto ordered = ordered_channels(channels, resolved->lookup);

    // 4.
    logger::info(kScope, fmt::format("开始获取运行环境：目标 v{}（{}，可用通道 {} 条）",
                                     target.version, target.asset, ordered.size()));
    if (target.note) logger::warn(kScope, fmt::format("下载目标回退：{}", *target.note));

    // 5. Staging.
    auto dir = scrcpy::scrcpy_dir(handle);
    if (!dir) return fail(std::move(dir.error()));
    auto staging = make_staging(*dir);
    if (!staging) return fail(std::move(staging.error()));
    StagingGuard guard(*staging);
    const fs::path archive = *staging / target.asset;

    // 6-7. The download, each whole percent reported once per attempt.
    emit_progress(handle, InstallProgress::plain("download", 0).with_asset(target.asset));
    auto downloaded = attempt_channels(
        state.channel_memory, ordered, ctl, announce,
        [&](const Channel& channel) -> std::expected<std::uint64_t, AttemptError> {
            int last = -1;
            const auto view = channel.view();
            return download_to_file(
                *client, channel.url_for(target.url), archive, nullptr,
                [&](std::uint64_t written, std::optional<std::uint64_t> total) {
                    const int percent =
                        total && *total > 0 ? clamp_percent(written * 100 / *total) : -1;
                    if (percent == last) return;
                    last = percent;
                    auto e =
                        InstallProgress::plain("download", static_cast<std::uint8_t>(percent), view)
                            .with_asset(target.asset);
                    e.done = written;
                    e.total = total;
                    emit_progress(handle, e);
                });
        });
    if (!downloaded) return std::unexpected(std::move(downloaded.error()));
    const Channel winner = std::move(downloaded->channel);
    const std::string channel_url = winner.url_for(target.url);

    // 8-9. The sums file through the winning channel; only a cancel stops it.
    emit_progress(handle,
                  InstallProgress::plain("verify", 100, winner.view()).with_asset(target.asset));
    struct Sums {
        std::expected<std::string, std::string> text;
    };
    auto fetch = [&]() -> std::expected<Sums, AttemptError> {
        return Sums{fetch_sums_with(*client, winner, target.url)};
    };
    auto fetched = ctl ? race_cancel(*ctl, fetch) : fetch();
    if (!fetched) return std::unexpected(ChannelsFailure::cancel());
    const auto& sums = fetched->text;

    // 10-11. Digest and verification.
    auto actual = sha256_file(archive);
    if (!actual) return fail(std::move(actual.error()));
    const Verification verification =
        sums ? verify_sums(*sums, target.asset, *actual)
             : Verification::unavailable(fmt::format("无法获取官方校验值（{}）", sums.error()));

    PendingInstall pending;
    pending.version = target.version;
    pending.asset_name = target.asset;
    pending.archive = archive;
    pending.staging = *staging;
    pending.fallback_note = target.note;
    pending.channel_url = channel_url;
    pending.channel_view = winner.view();
    pending.channel_label = winner.label();

    // 12.
    switch (verification.kind) {
        case Verification::Kind::Unavailable: {
            logger::warn(kScope, fmt::format("{} 未经校验（{}），等待用户确认后继续", target.asset,
                                             verification.reason));
            pending.reason = verification.reason;
            guard.keep();
            state.pending_install.with([&](std::optional<PendingInstall>& p) { p = pending; });
            InstallOutcome outcome;
            outcome.status = "needsConfirmation";
            outcome.version = target.version;
            outcome.asset = target.asset;
            outcome.channel_url = channel_url;
            outcome.verified = false;
            outcome.channel_view = winner.view();
            outcome.unverified_reason_message =
                ui_message::UserError::make("install.unverified").with_detail(verification.reason);
            outcome.note_message = note_message(target.note, target.version);
            return outcome;
        }
        case Verification::Kind::Mismatch:
            logger::error(kScope,
                          fmt::format("{} 校验不通过（期望 {}，实际 {}），已放弃本次安装",
                                      target.asset, verification.expected, verification.actual));
            return fail(fmt::format("{} 校验不通过，已放弃本次安装：期望 {}，实际 {}。{}",
                                    target.asset, verification.expected, verification.actual,
                                    kInstallHint));
        case Verification::Kind::Verified:
            break;
    }
    logger::info(kScope, fmt::format("{} 校验通过（通道 {}）", target.asset, winner.label()));
    auto installed = finish_install(handle, std::move(pending));
    if (!installed) return fail(std::move(installed.error()));
    return std::move(*installed);
}

}  // namespace download
