// The update download: start_app_update, cancel_app_update and switch_app_update_channel.
#include "install/app_update/download.hpp"

#include "context/data_root.hpp"
#include "foundation/fs_atomic.hpp"
#include "foundation/logger.hpp"
#include "install/app_update/app_update.hpp"
#include "install/channels.hpp"
#include "install/commands.hpp"
#include "install/http_client.hpp"
#include "install/verified_download.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace app_update {

namespace {

constexpr const char* kScope = "app-update";
constexpr std::size_t kVersionNameLimit = 64;

DownloadSeams default_seams() {
    return DownloadSeams{&running_program_path};
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// The folder the package of `kind` is written to: beside the file the apply step replaces, or the
// data root for the kinds the system installs from anywhere.
std::expected<fs::path, AppUpdateError> download_folder(const app::AppHandle& handle,
                                                        PackageKind kind) {
    switch (kind) {
        case PackageKind::Dmg:
        case PackageKind::Deb: {
            auto root = config::app_data_root(handle);
            if (!root) return std::unexpected(AppUpdateError::write(std::move(root.error())));
            return std::move(*root);
        }
        case PackageKind::AppImage: {
            // The AppImage runtime sets an absolute path; a relative one would name a folder
            // that depends on the working folder, so it counts as no folder at all.
            const char* v = std::getenv("APPIMAGE");
            const fs::path image = v ? fs::path(v) : fs::path();
            if (!image.is_absolute() || !image.has_parent_path())
                return std::unexpected(AppUpdateError::write("无法定位 AppImage 所在目录"));
            return image.parent_path();
        }
        case PackageKind::Exe: {
            const auto seams = download_seams().get();
            auto program = seams->program_path ? seams->program_path() : running_program_path();
            if (!program)
                return std::unexpected(
                    AppUpdateError::write(fmt::format("无法定位当前程序：{}", program.error())));
            if (!program->has_parent_path() || program->parent_path() == *program)
                return std::unexpected(AppUpdateError::write("无法定位当前程序所在目录"));
            return program->parent_path();
        }
    }
    return std::unexpected(AppUpdateError::write("无法定位当前程序所在目录"));
}

// Creates (or empties) the probe file and deletes it again. The probe is never followed through
// a link someone left at its name.
std::expected<void, AppUpdateError> probe_writable(const fs::path& folder) {
    const fs::path probe = folder / fmt::format("{}probe-{}", kFilePrefix, ::getpid());
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(AppUpdateError::write(
            fmt::format("当前安装位置不可写：{}", fs_atomic::os_error_text(errno))));
    ::close(fd);
    remove_quietly(probe);
    return {};
}

// Makes the package executable through its descriptor, so a link put in its place is not
// followed; 0 or the errno value.
int make_executable(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    const int err = ::fchmod(fd, 0755) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The whole percent of `written` out of `total`, at most 100; -1 without a usable length.
int percent_of(std::uint64_t written, std::optional<std::uint64_t> total) {
    if (!total || *total == 0) return -1;
    const std::uint64_t p = written * 100 / *total;
    return p > 100 ? 100 : static_cast<int>(p);
}

}  // namespace

nlohmann::ordered_json AppUpdateProgress::to_json() const {
    nlohmann::ordered_json j;
    j["phase"] = phase;
    j["percent"] = percent;
    j["channelView"] = channel_view.to_json();
    return j;
}

nlohmann::ordered_json AppUpdateOutcome::to_json() const {
    nlohmann::ordered_json j;
    j["status"] = status;
    j["version"] = version;
    return j;
}

void emit_progress(const app::AppHandle& handle, std::string_view phase, std::uint8_t percent,
                   const download::Channel& channel) {
    const AppUpdateProgress p{std::string(phase), percent, channel.view()};
    (void)handle.shell().emit_all(kProgressEvent, p.to_json());
}

std::expected<fs::path, std::string> running_program_path() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(fs_atomic::os_error_text(ec.value()));
    return exe;
}

runtime::Seam<DownloadSeams>& download_seams() {
    static runtime::Seam<DownloadSeams> seam(&default_seams);
    return seam;
}

std::string package_file_name(std::string_view version, PackageKind kind, long pid,
                              unsigned __int128 unix_ms) {
    std::string safe;
    for (char c : version.substr(0, kVersionNameLimit)) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '+' || c == '-';
        safe.push_back(keep ? c : '_');
    }
    return fmt::format("{}{}-{}-{}.{}", kFilePrefix, safe, pid, decimal(unix_ms),
                       kind == PackageKind::Dmg ? "dmg" : "download");
}

std::expected<AppUpdateOutcome, AppUpdateError> download_update(
    const app::AppHandle& handle, app::AppState& state,
    const std::shared_ptr<download::InstallCtl>& ctl) {
    // 1. The plan as it is now; a check that replaces it later does not change this run.
    const auto plan = state.app_update_plan.copy();
    if (!plan) return std::unexpected(AppUpdateError::check("请先检查更新"));

    // 2-3. The folder, and proof that it takes a new file.
    auto folder = download_folder(handle, plan->kind);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (auto writable = probe_writable(*folder); !writable)
        return std::unexpected(std::move(writable.error()));

    // 4-5.
    discard_pending(state);
    const fs::path package =
        *folder / package_file_name(plan->version, plan->kind, ::getpid(), unix_timestamp());

    // 6. Channels, client, and the channels this run may use.
    const auto channels = download::resolve_channels(download::proxy_addresses(state));
    auto client = download::http_client();
    if (!client) return std::unexpected(AppUpdateError::download(std::move(client.error())));
    const auto usable = state.channel_memory.with(
        [&](download::ChannelMemory& m) { return download::usable_channels(m, channels); });

    // 7.
    logger::info(kScope, fmt::format("开始下载更新 v{}（{}，通道候选 {} 条）", plan->version,
                                     plan->asset, usable.size()));

    // 8. Each usable channel until one delivers.
    std::vector<std::string> notes;
    std::optional<download::Channel> winner;
    for (const auto& channel : usable) {
        const std::string url = channel.url_for(plan->url);
        logger::info(kScope, fmt::format("下载更新：尝试通道 {}", channel.label()));
        emit_progress(handle, "download", 0, channel);
        int last = -1;
        auto attempt = download::download_to_file(
            *client, url, package, ctl.get(),
            [&](std::uint64_t written, std::optional<std::uint64_t> total) {
                const int percent = percent_of(written, total);
                if (percent == last) return;
                last = percent;
                emit_progress(handle, "download",
                              static_cast<std::uint8_t>(percent < 0 ? 0 : percent), channel);
            });
        if (attempt) {
            winner = channel;
            break;
        }
        const auto& error = attempt.error();
        if (error.is_cancelled()) {
            remove_quietly(package);
            logger::info(kScope, "用户取消应用更新下载（临时文件已清理）");
            return AppUpdateOutcome::canceled();
        }
        if (error.is_skipped())
            logger::info(kScope,
                         fmt::format("用户切换通道：跳过「{}」（不计为失败）", channel.label()));
        else
            logger::warn(kScope,
                         fmt::format("更新下载通道「{}」失败：{}{}", channel.label(),
                                     download::redact_credentials(error.failure.message),
                                     error.failure.sticky ? "（本次运行内不再尝试该通道）" : ""));
        state.channel_memory.with([&](download::ChannelMemory& m) {
            download::record_attempt_error(m, notes, channel, error);
        });
    }

    // 9.
    if (!winner) {
        remove_quietly(package);
        if (notes.empty())
            return std::unexpected(
                AppUpdateError::download("更新包下载失败：可用下载通道都被跳过了，请重试"));
        return std::unexpected(
            AppUpdateError::download(fmt::format("更新包下载失败（{}）", fmt::join(notes, "；"))));
    }

    // 10-12. The digest decides.
    emit_progress(handle, "verify", 100, *winner);
    auto digest = download::sha256_file(package);
    if (!digest) {
        remove_quietly(package);
        return std::unexpected(
            AppUpdateError::download(fmt::format("校验更新包失败：{}", digest.error())));
    }
    if (*digest != lower(plan->sha256)) {
        remove_quietly(package);
        logger::error(kScope, fmt::format("{} 校验不通过，已删除下载文件", plan->asset));
        return std::unexpected(AppUpdateError::download("更新包校验未通过，请重试"));
    }

    // 13. Only an AppImage is run as it is; the other kinds keep the owner-only mode.
    if (plan->kind == PackageKind::AppImage) {
        if (const int err = make_executable(package); err != 0) {
            remove_quietly(package);
            return std::unexpected(AppUpdateError::write(
                fmt::format("无法赋予更新包执行权限：{}", fs_atomic::os_error_text(err))));
        }
    }

    // 14-16.
    logger::info(kScope, fmt::format("更新包已校验并保留待应用：v{}（{}，通道 {}）", plan->version,
                                     plan->asset, winner->label()));
    state.pending_app_update.with([&](std::optional<PendingAppUpdate>& p) {
        p = PendingAppUpdate{package, plan->version, plan->asset, plan->kind, *digest};
    });
    state.channel_memory.with([](download::ChannelMemory& m) { m.clear(); });
    return AppUpdateOutcome::ready(plan->version);
}

std::expected<AppUpdateOutcome, AppUpdateError> start_app_update(const app::AppHandle& handle) {
    auto state = handle.state();
    if (!state) return std::unexpected(AppUpdateError::download("应用状态尚未就绪"));

    // The check and the store under one lock, so two starts cannot both run.
    auto ctl = std::make_shared<download::InstallCtl>();
    const bool busy = state->app_update_ctl.with([&](std::shared_ptr<download::InstallCtl>& slot) {
        if (slot) return true;
        slot = ctl;
        return false;
    });
    if (busy) return std::unexpected(AppUpdateError::download("已有更新正在下载，请稍候"));

    // Cleared however the run ends, and only while the slot still holds this run's handle.
    struct Clear {
        app::AppState& state;
        const std::shared_ptr<download::InstallCtl>& ctl;
        ~Clear() {
            state.app_update_ctl.with([&](std::shared_ptr<download::InstallCtl>& slot) {
                if (slot == ctl) slot.reset();
            });
        }
    } clear{*state, ctl};
    return download_update(handle, *state, ctl);
}

app::CommandResult cmd_start_app_update(const app::AppHandle& h) {
    auto outcome = start_app_update(h);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return outcome->to_json();
}

app::CommandResult cmd_cancel_app_update(const app::AppHandle& h) {
    if (auto state = h.state())
        state->app_update_ctl.with([](std::shared_ptr<download::InstallCtl>& ctl) {
            if (!ctl) return;
            logger::info(kScope, "用户请求取消应用更新下载");
            ctl->request_cancel();
        });
    return nlohmann::ordered_json(nullptr);
}

app::CommandResult cmd_switch_app_update_channel(const app::AppHandle& h) {
    auto state = h.state();
    const bool running =
        state && state->app_update_ctl.with([](std::shared_ptr<download::InstallCtl>& ctl) {
            if (!ctl) return false;
            logger::info(kScope, "用户请求切换应用更新下载通道");
            ctl->request_skip();
            return true;
        });
    if (!running) return std::unexpected("当前没有进行中的应用更新下载");
    return nlohmann::ordered_json(nullptr);
}

}  // namespace app_update
