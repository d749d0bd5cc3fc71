#include "install/installation.hpp"

#include "context/run_blocking.hpp"
#include "context/tool_folder.hpp"
#include "foundation/fs_atomic.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "install/extract.hpp"
#include "install/tree.hpp"
#include "runtime/seam.hpp"
#include "session/registry.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace download {

namespace {

InstallHooks no_hooks() {
    return {};
}
runtime::Seam<InstallHooks> g_hooks(no_hooks);

constexpr std::array<std::pair<InstallStep, std::string_view>, 6> kStepNames{{
    {InstallStep::Entry, "entry"},
    {InstallStep::Extracted, "extracted"},
    {InstallStep::Checked, "checked"},
    {InstallStep::Synced, "synced"},
    {InstallStep::MovedAside, "moved-aside"},
    {InstallStep::Swapped, "swapped"},
}};

void reached(const InstallHooks& hooks, InstallStep step, std::uint64_t n = 0) {
    if (hooks.at) hooks.at(step, n);
}

// The errno of one rename of the swap (0 on success); an injected fault stands in for the call.
template <class F>
int rename_step(const InstallHooks& hooks, SwapOp op, F&& call) {
    if (hooks.fault)
        if (auto e = hooks.fault(op)) return *e;
    return call() == 0 ? 0 : errno;
}

std::string blocked(int err) {
    return fmt::format("无法替换运行环境目录（旧目录被占用？请先断开所有连接）：{}",
                       fs_atomic::os_error_text(err));
}

// Puts `root` (checked, on disk) in place of `target`. See place_payload for the two forms.
std::expected<void, std::string> swap_in(const InstallHooks& hooks, const fs::path& root,
                                         const fs::path& scrcpy_dir) {
    auto target = scrcpy_dir.lexically_normal();
    if (!target.has_filename()) target = target.parent_path();
    const auto parent = target.parent_path();
    if (parent.empty() || !target.has_filename() || target.filename() == "..")
        return std::unexpected(std::string("运行环境目录路径异常"));
    const auto backup = parent / backup_name(target, unique_suffix());
    struct stat st {};
    const bool exists = ::lstat(target.c_str(), &st) == 0;

    if (exists) {
        const int err = rename_step(hooks, SwapOp::Exchange, [&] {
            return ::renameat2(AT_FDCWD, root.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
        });
        if (err == 0) {
            reached(hooks, InstallStep::Swapped);
            // The old folder now sits where the payload was, inside the staging folder.
            remove_dir_quietly(root);
            (void)sync_dir(parent);
            return {};
        }
        if (!no_exchange_here(err)) return std::unexpected(blocked(err));
        const int aside = rename_step(hooks, SwapOp::MoveAside,
                                      [&] { return std::rename(target.c_str(), backup.c_str()); });
        if (aside != 0) return std::unexpected(blocked(aside));
        reached(hooks, InstallStep::MovedAside);
    }
    const int in = rename_step(hooks, SwapOp::MoveIn,
                               [&] { return std::rename(root.c_str(), target.c_str()); });
    if (in != 0) {
        if (exists) (void)std::rename(backup.c_str(), target.c_str());
        return std::unexpected(
            fmt::format("写入运行环境目录失败：{}", fs_atomic::os_error_text(in)));
    }
    reached(hooks, InstallStep::Swapped);
    if (exists) remove_dir_quietly(backup);
    (void)sync_dir(parent);
    return {};
}

std::string joined(const std::vector<std::string>& names, std::string_view sep) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += sep;
        out += n;
    }
    return out;
}

}  // namespace

bool no_exchange_here(int err) {
    return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

StagingGuard::~StagingGuard() {
    if (!kept_ && !path_.empty()) remove_dir_quietly(path_);
}

StagingGuard::StagingGuard(StagingGuard&& o) noexcept
    : path_(std::move(o.path_)), kept_(std::exchange(o.kept_, true)) {}

std::expected<void, std::string> enforce_install_gate(const fs::path& dir, bool is_custom) {
    std::error_code ec;
    if (!is_custom || !fs::exists(fs::symlink_status(dir, ec))) return {};
    fs::directory_iterator it(dir, ec), end;
    if (ec)
        return std::unexpected(fmt::format("无法读取运行环境目录 {}：{}",
                                           text::utf8_lossy(dir.string()),
                                           fs_atomic::os_error_text(ec.value())));
    if (it == end) return {};
    std::error_code st_ec;
    if (fs::is_regular_file(fs::status(dir / "scrcpy", st_ec)) && !st_ec) return {};
    return std::unexpected(fmt::format(
        "目录 {} 内已有其它文件，为避免误删，本次未开始安装。请改选一个空目录，或先备份该目录。",
        text::utf8_lossy(dir.string())));
}

std::expected<void, std::string> ensure_sessions_stopped(std::size_t devices) {
    if (devices == 0) return {};
    return std::unexpected(
        fmt::format("仍有 {} 台设备的会话在运行，请先断开连接再重新下载。", devices));
}

std::optional<fs::path> occupied_file(const fs::path&) {
    return std::nullopt;
}

std::string backup_name(const fs::path& dir, std::string_view suffix) {
    auto name = dir.lexically_normal();
    if (!name.has_filename()) name = name.parent_path();
    const std::string final_name =
        name.has_filename() ? text::utf8_lossy(name.filename().string()) : std::string("scrcpy");
    return fmt::format(".{}-backup-{}", final_name, suffix);
}

std::expected<void, std::string> place_payload(const fs::path& archive, std::string_view kind,
                                               const fs::path& staging, const fs::path& scrcpy_dir,
                                               const PayloadEvents& events) {
    const auto hooks = g_hooks.get();
    const auto raw = staging / "raw";
    auto extracted = extract_archive(
        archive, kind, raw, [&](std::uint64_t handled, std::optional<std::uint64_t> count) {
            reached(*hooks, InstallStep::Entry, handled);
            if (events.entry) events.entry(handled, count);
        });
    if (!extracted) return extracted;
    reached(*hooks, InstallStep::Extracted);

    const auto root = find_payload_root(raw);
    if (!root)
        return std::unexpected(fmt::format(
            "解压结果中未找到 {}，已放弃本次安装（原运行环境未改动）。{}", "scrcpy", kInstallHint));
    if (auto link = link_leaving(*root))
        return std::unexpected(fmt::format(
            "解压结果中的链接 {} 指向安装目录之外，已放弃本次安装（原运行环境未改动）。{}",
            text::utf8_lossy(link->lexically_relative(raw).string()), kInstallHint));
    if (auto missing = assets::missing_bins(*root); !missing.empty())
        return std::unexpected(
            fmt::format("解压结果缺少必需文件（{}），已放弃本次安装（原运行环境未改动）。{}",
                        joined(missing, "、"), kInstallHint));
    reached(*hooks, InstallStep::Checked);

    // On disk before it is moved in: after a power loss the new folder must not hold empty files.
    if (auto synced = sync_tree(*root); !synced)
        return std::unexpected(fmt::format("解压结果写入磁盘失败：{}", synced.error()));
    reached(*hooks, InstallStep::Synced);

    if (events.replacing) events.replacing();
    return swap_in(*hooks, *root, scrcpy_dir);
}

std::expected<void, std::string> apply_pending(const app::AppHandle& handle,
                                               const PendingInstall& p, const fs::path& scrcpy_dir,
                                               bool occupied) {
    const auto view = p.channel_view;
    auto event = [&](std::string phase, std::uint8_t percent) {
        return InstallProgress::plain(std::move(phase), percent, view).with_asset(p.asset_name);
    };
    emit_progress(handle, event("extract", 0));

    const auto platform = scrcpy::current();
    if (!platform) return std::unexpected(platform.error());

    PayloadEvents events;
    events.entry = [&](std::uint64_t handled, std::optional<std::uint64_t> count) {
        auto e = event("extract", 0);
        if (count && *count > 0) e.percent = static_cast<std::uint8_t>(handled * 100 / *count);
        e.done = handled;
        e.total = count;
        emit_progress(handle, e);
    };
    events.replacing = [&] {
        auto e = event("replace", 100);
        e.replace_stopping_adb = occupied;
        emit_progress(handle, e);
    };
    auto placed = place_payload(p.archive, platform->archive, p.staging, scrcpy_dir, events);
    if (!placed) return placed;

    auto done = event("done", 100);
    done.version = p.version;
    emit_progress(handle, done);
    return {};
}

std::expected<InstallOutcome, std::string> finish_install_blocking(const app::AppHandle& handle,
                                                                   PendingInstall p) {
    InstallOutcome outcome;
    outcome.status = "done";
    outcome.version = p.version;
    outcome.asset = p.asset_name;
    outcome.channel_url = p.channel_url;
    outcome.verified = p.reason.empty();
    outcome.channel_view = p.channel_view;
    if (!p.reason.empty())
        outcome.unverified_reason_message =
            ui_message::UserError::make("install.unverified").with_detail(p.reason);
    outcome.note_message = note_message(p.fallback_note, p.version);

    std::expected<void, std::string> installed;
    {
        StagingGuard guard(p.staging);
        auto state = handle.state();
        if (!state) return std::unexpected(std::string("应用状态尚未就绪"));
        auto dir = scrcpy::scrcpy_dir(handle);
        if (!dir) return std::unexpected(dir.error());
        if (auto gate = enforce_install_gate(*dir, scrcpy::custom_dir(handle).has_value()); !gate)
            return std::unexpected(gate.error());
        const bool occupied = occupied_file(*dir).has_value();
        if (auto free = ensure_sessions_stopped(session::active_ids(*state).size()); !free)
            return std::unexpected(free.error());
        logger::info("env",
                     fmt::format("解压 {} 并替换运行环境目录 {}（v{}，通道 {}）", p.asset_name,
                                 text::utf8_lossy(dir->string()), p.version, p.channel_label));
        installed = apply_pending(handle, p, *dir, occupied);
    }
    if (!installed) return std::unexpected(installed.error());

    // The next download tries every channel again.
    handle.state()->channel_memory.with([](ChannelMemory& m) { m = ChannelMemory{}; });
    return outcome;
}

std::expected<InstallOutcome, std::string> finish_install(const app::AppHandle& handle,
                                                          PendingInstall p) {
    return run_blocking([&]() { return finish_install_blocking(handle, std::move(p)); });
}

std::expected<InstallOutcome, std::string> confirm_scrcpy_install(const app::AppHandle& handle) {
    return run_blocking([&]() -> std::expected<InstallOutcome, std::string> {
        auto state = handle.state();
        if (!state) return std::unexpected(std::string("应用状态尚未就绪"));
        // Taken out first: a failed confirmation leaves nothing pending, and a second one that
        // arrives meanwhile finds nothing.
        auto taken = state->pending_install.with([](std::optional<PendingInstall>& pending) {
            return std::exchange(pending, std::nullopt);
        });
        if (!taken) return std::unexpected(std::string("没有待确认的安装，请重新发起下载"));
        auto result = finish_install_blocking(handle, std::move(*taken));
        if (!result) {
            logger::error("env", fmt::format("运行环境安装失败：{}", result.error()));
            return result;
        }
        logger::info("env",
                     fmt::format("用户确认后继续安装完成：v{}（{}）", result->version,
                                 result->verified ? "已通过官方校验" : "未经校验（用户已确认）"));
        return result;
    });
}

std::string_view step_name(InstallStep step) {
    for (const auto& [s, name] : kStepNames)
        if (s == step) return name;
    return "";
}

std::optional<InstallStep> step_named(std::string_view name) {
    for (const auto& [s, n] : kStepNames)
        if (n == name) return s;
    return std::nullopt;
}

void set_install_hooks(InstallHooks hooks) {
    g_hooks.set(std::move(hooks));
}

void reset_install_hooks() {
    g_hooks.reset();
}

}  // namespace download
