// Applying the update: apply_app_update, the hand-over to the system, the swap of the program
// file and the relaunch.
#include "install/app_update/apply.hpp"

#include "context/data_root.hpp"
#include "context/opener.hpp"
#include "foundation/fs_atomic.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "install/app_update/app_update.hpp"
#include "install/app_update/download.hpp"
#include "install/commands.hpp"
#include "install/installation.hpp"
#include "install/verified_download.hpp"
#include "runtime/child_process.hpp"
#include "session/registry.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace app_update {

namespace {

constexpr const char* kScope = "app-update";

std::expected<void, std::string> spawn_detached(const fs::path& program,
                                                const std::vector<std::string>& args) {
    runtime::SpawnOptions o;
    o.program = program.string();
    o.args = args;
    o.stdin_stream = runtime::Stdio::inherit();
    o.stdout_stream = runtime::Stdio::inherit();
    o.stderr_stream = runtime::Stdio::inherit();
    // The launcher closes every descriptor above the standard streams in the child (the
    // single-instance lock and socket must not reach the new program) and resets the signal
    // mask and dispositions. The handle is dropped: the child is not waited for.
    auto child = runtime::ChildProcess::spawn(o);
    if (!child) return std::unexpected(child.error());
    return {};
}

ApplySeams production_seams() {
    return {&spawn_detached, &running_program_path, {}};
}

// errno of one file step (0 on success); an injected fault stands in for the call.
template <class F>
int run_step(const ApplySeams& seams, ApplyStep step, F&& call) {
    if (seams.fault)
        if (auto e = seams.fault(step)) return *e;
    return call() == 0 ? 0 : errno;
}

AppUpdateError write_error(std::string_view format, int err) {
    return AppUpdateError::write(fmt::format(fmt::runtime(format), fs_atomic::os_error_text(err)));
}

bool same_digest(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The package must still be the file that was verified: a regular file, not a link, with the
// digest of the pending record. It is then made executable while nothing else has been touched.
// Either failure deletes the package.
std::expected<void, AppUpdateError> ready_package(const ApplySeams& seams,
                                                  const PendingAppUpdate& p) {
    auto refuse = [&](const std::string& why) -> std::expected<void, AppUpdateError> {
        logger::warn(kScope, fmt::format("更新包 {} 未通过校验：{}", p.path.string(), why));
        (void)::unlink(p.path.c_str());
        return std::unexpected(AppUpdateError::download("更新包校验未通过，请重试"));
    };
    struct stat st {};
    if (::lstat(p.path.c_str(), &st) != 0) return refuse(fs_atomic::os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return refuse("不是普通文件");
    auto digest = download::sha256_file(p.path);
    if (!digest) return refuse(digest.error());
    if (p.sha256.empty() || !same_digest(*digest, p.sha256))
        return refuse(fmt::format("SHA-256 为 {}，应为 {}", *digest, p.sha256));

    // Through a descriptor opened without following links, so a link put in its place since the
    // check is never followed to another file.
    const int err = run_step(seams, ApplyStep::Permissions, [&] {
        const int fd = ::open(p.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        const int rc = ::fchmod(fd, 0755);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return rc;
    });
    if (err != 0) {
        (void)::unlink(p.path.c_str());
        return std::unexpected(write_error("无法赋予新版本执行权限：{}", err));
    }
    return {};
}

// Where the files are after a successful swap, and how to undo it.
struct Swapped {
    fs::path target;
    fs::path final_path;
    fs::path old_at;  // where the old program now lies
    bool exchanged = false;
};

// Puts the package at `final_path` and the old program at `backup` (see the module comment).
// Failures before the new file is in place leave the old program under its name.
std::expected<Swapped, AppUpdateError> swap_in(const ApplySeams& seams, const fs::path& package,
                                               const fs::path& target, const fs::path& final_path,
                                               const fs::path& backup) {
    if (final_path == target) {
        const int err = run_step(seams, ApplyStep::Exchange, [&] {
            return ::renameat2(AT_FDCWD, package.c_str(), AT_FDCWD, target.c_str(),
                               RENAME_EXCHANGE);
        });
        if (err == 0) {
            // The old program now has the package's name, which start-up clears just like the
            // backup's; when it cannot take the backup's name it stays there.
            const int named = run_step(seams, ApplyStep::ToBackup, [&] {
                return std::rename(package.c_str(), backup.c_str());
            });
            return Swapped{target, final_path, named == 0 ? backup : package, true};
        }
        if (!download::no_exchange_here(err))
            return std::unexpected(write_error("无法替换正在运行的程序：{}", err));
    }
    const int aside = run_step(seams, ApplyStep::MoveAside,
                               [&] { return std::rename(target.c_str(), backup.c_str()); });
    if (aside != 0) return std::unexpected(write_error("无法替换正在运行的程序：{}", aside));
    const int in = run_step(seams, ApplyStep::MoveIn,
                            [&] { return std::rename(package.c_str(), final_path.c_str()); });
    if (in != 0) {
        (void)std::rename(backup.c_str(), target.c_str());
        return std::unexpected(write_error("无法写入新版本程序：{}", in));
    }
    return Swapped{target, final_path, backup, false};
}

void undo(const Swapped& s) {
    if (s.exchanged &&
        ::renameat2(AT_FDCWD, s.old_at.c_str(), AT_FDCWD, s.target.c_str(), RENAME_EXCHANGE) == 0) {
        (void)::unlink(s.old_at.c_str());  // the new file, exchanged back out
        return;
    }
    rollback_swap(s.target, s.final_path, s.old_at);
}

std::expected<void, AppUpdateError> replace_and_relaunch(const app::AppHandle& h,
                                                         app::AppState& state,
                                                         const PendingAppUpdate& p) {
    const auto seams = apply_seams().get();
    fs::path target;
    if (p.kind == PackageKind::AppImage) {
        const char* appimage = std::getenv("APPIMAGE");
        if (appimage == nullptr)
            return std::unexpected(AppUpdateError::write("无法定位当前 AppImage"));
        target = appimage;
    } else {
        auto own = seams->program_path();
        if (!own)
            return std::unexpected(
                AppUpdateError::write(fmt::format("无法定位当前程序：{}", own.error())));
        target = *own;
    }
    const fs::path folder = target.parent_path();
    if (folder.empty()) return std::unexpected(AppUpdateError::write("无法定位程序所在目录"));

    fs::path final_path = target;
    if (p.kind == PackageKind::Exe) {
        if (auto named = named_target(target, p.asset)) {
            final_path = *named;
            logger::info(kScope, fmt::format("更新后将程序文件名改为 {}（原 {}）",
                                             final_path.string(), target.string()));
        }
    }
    const long pid = static_cast<long>(::getpid());
    const fs::path backup = folder / backup_name(p.version, pid, unix_timestamp());

    if (auto ready = ready_package(*seams, p); !ready) return std::unexpected(ready.error());
    auto swapped = swap_in(*seams, p.path, target, final_path, backup);
    if (!swapped) return std::unexpected(swapped.error());

    {
        auto cfg = state.config.lock();
        if (auto saved = config::save_config_to_disk(h, *cfg); !saved)
            logger::warn(kScope, fmt::format("重启更新前保存配置失败：{}", saved.error()));
    }
    session::shutdown_all(h, kSessionGraceBeforeRelaunch);

    auto started = seams->spawn_relaunch(final_path, {"--relaunch-after", std::to_string(pid)});
    if (!started) {
        undo(*swapped);
        return std::unexpected(
            AppUpdateError::write(fmt::format("新版本启动失败：{}", started.error())));
    }
    logger::info(kScope, fmt::format("已替换为 v{} 并启动新进程（{}，等待旧实例退出）", p.version,
                                     final_path.string()));
    h.shell().request_exit(0);
    return {};
}

// Dmg and Deb: the system's handler installs it; on failure the package stays pending.
app::CommandResult hand_over(app::AppState& state, PendingAppUpdate p, std::string_view done,
                             std::string_view failed) {
    auto opened = shell::open_dir(p.path);
    if (opened) {
        logger::info(kScope, fmt::format(fmt::runtime(done), p.asset));
        return nlohmann::ordered_json(nullptr);
    }
    // A download that finished in the meantime made a newer package pending; that one stays.
    state.pending_app_update.with([&](std::optional<PendingAppUpdate>& slot) {
        if (!slot) slot = std::move(p);
    });
    return std::unexpected(
        AppUpdateError::write(fmt::format(fmt::runtime(failed), opened.error())));
}

bool digit_groups(std::string_view v) {
    std::size_t i = 0;
    for (;;) {
        const std::size_t start = i;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
        if (i == start) return false;
        if (i == v.size()) return true;
        if (v[i] != '.') return false;
        ++i;
    }
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// A file name that stays in its folder on every system the packages are for.
bool single_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

runtime::Seam<ApplySeams>& apply_seams() {
    static runtime::Seam<ApplySeams> seam(&production_seams);
    return seam;
}

bool is_windows_arch(std::string_view label) {
    return label == "x64" || label == "arm64";
}

std::optional<fs::path> named_target(const fs::path& target, std::string_view asset) {
    const std::string name = target.filename().string();
    if (!text::is_valid_utf8(name) || !name.ends_with(".exe")) return std::nullopt;
    std::string_view rest(name);
    rest.remove_suffix(4);
    std::optional<std::string_view> tail;
    for (std::string_view prefix : kProductPrefixes) {
        if (rest.size() > prefix.size() && rest.starts_with(prefix) && rest[prefix.size()] == '_') {
            tail = rest.substr(prefix.size() + 1);
            break;
        }
    }
    if (!tail) return std::nullopt;
    const auto pieces = split(*tail, '_');
    if (!digit_groups(pieces[0])) return std::nullopt;
    const bool shape = pieces.size() == 1 || (pieces.size() == 2 && is_windows_arch(pieces[1])) ||
                       (pieces.size() == 3 && pieces[1] == "windows" && is_windows_arch(pieces[2]));
    if (!shape || !single_file_name(asset)) return std::nullopt;
    auto renamed = target.parent_path() / fs::path(std::string(asset));
    if (renamed == target) return std::nullopt;
    return renamed;
}

void rollback_swap(const fs::path& target, const fs::path& final_path, const fs::path& backup) {
    (void)::unlink(final_path.c_str());
    (void)std::rename(backup.c_str(), target.c_str());
}

std::string backup_name(std::string_view version, long pid, unsigned __int128 unix_ms) {
    std::string safe(version);
    for (char& c : safe) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+' || c == '_';
        if (!plain) c = '_';
    }
    return fmt::format("{}{}-{}-{}", kBackupPrefix, safe, pid, decimal(unix_ms));
}

app::CommandResult cmd_apply_app_update(const app::AppHandle& h) {
    auto state = h.state();
    std::optional<PendingAppUpdate> taken;
    if (state)
        taken = state->pending_app_update.with([](std::optional<PendingAppUpdate>& slot) {
            return std::exchange(slot, std::nullopt);
        });
    if (!taken)
        return std::unexpected(AppUpdateError::download("没有已下载的更新包，请重新检查更新"));

    switch (taken->kind) {
        case PackageKind::Dmg:
            return hand_over(*state, std::move(*taken), "已把 {} 交给系统（Finder）打开",
                             "无法交给系统打开：{}");
        case PackageKind::Deb:
            return hand_over(*state, std::move(*taken), "已把 {} 交给系统安装器",
                             "无法交给系统安装器：{}");
        case PackageKind::AppImage:
        case PackageKind::Exe:
            break;
    }
    if (auto done = replace_and_relaunch(h, *state, *taken); !done)
        return std::unexpected(done.error());
    return nlohmann::ordered_json(nullptr);
}

}  // namespace app_update
