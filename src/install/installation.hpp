#pragma once
// The installation step: a downloaded scrcpy release archive, verified or confirmed by the user,
// becomes the scrcpy folder. The archive is unpacked inside its staging folder (beside the scrcpy
// folder, so on the same file system), the unpacked folder that holds the programs is checked,
// and only then put in place of the old folder with one atomic exchange of the two folders. A
// kill at any moment therefore leaves the old folder or the new one under the scrcpy folder's
// name, never a mix; what the killed run left beside it is tidied at the next start
// (`download::cleanup_stale_staging`, install/assets.hpp).
//
// Also the gates the install command passes before it downloads anything, and the staging guard.
//
// Threading: everything here blocks on the file system (finish_install_blocking for as long as
// the extraction takes) and belongs on the blocking pool; finish_install and
// confirm_scrcpy_install go there themselves. Locks are taken one at a time, briefly, never
// across file work.
#include "context/handle.hpp"
#include "context/install_types.hpp"
#include "install/install_records.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace download {

// Owner of a staging folder: removes the whole tree (never following a link) when dropped,
// unless `keep` handed the folder on to a pending install.
class StagingGuard {
  public:
    explicit StagingGuard(std::filesystem::path path) : path_(std::move(path)) {}
    ~StagingGuard();
    StagingGuard(StagingGuard&& o) noexcept;
    StagingGuard& operator=(StagingGuard&&) = delete;
    StagingGuard(const StagingGuard&) = delete;
    StagingGuard& operator=(const StagingGuard&) = delete;

    const std::filesystem::path& path() const { return path_; }
    bool kept() const { return kept_; }
    void keep() { kept_ = true; }

  private:
    std::filesystem::path path_;
    bool kept_ = false;
};

// Whether an install may replace `dir`. Allowed when it is not a custom folder, does not exist,
// is empty, or directly holds a regular file "scrcpy" (a link to one counts). Refusals:
// "无法读取运行环境目录 {dir}：{os error}" when it cannot be listed, and
// "目录 {dir} 内已有其它文件，为避免误删，本次未开始安装。请改选一个空目录，或先备份该目录。".
std::expected<void, std::string> enforce_install_gate(const std::filesystem::path& dir,
                                                      bool is_custom);

// Allowed for 0 devices with running sessions; otherwise
// "仍有 {n} 台设备的会话在运行，请先断开连接再重新下载。".
std::expected<void, std::string> ensure_sessions_stopped(std::size_t devices);

// A file in `dir` that a running process holds so that it cannot be renamed. On this platform a
// held file never blocks a rename, so the answer is always none.
std::optional<std::filesystem::path> occupied_file(const std::filesystem::path& dir);

// ".{final name}-backup-{suffix}" for the scrcpy folder `dir`; the final name is read lossily as
// UTF-8, "scrcpy" when `dir` has none.
std::string backup_name(const std::filesystem::path& dir, std::string_view suffix);

// What the install step reports while it places a payload.
struct PayloadEvents {
    // After each archive entry: entries handled, and the entry count when the format knows it.
    std::function<void(std::uint64_t, std::optional<std::uint64_t>)> entry;
    // After the payload passed every check, right before the old folder is touched.
    std::function<void()> replacing;
};

// The file work of the install step, without events or logs: unpacks `archive` of `kind` into
// `staging`/"raw", finds the payload root, refuses one holding a link that leaves it or lacking
// "scrcpy" or "adb", flushes it to disk and swaps it in place of `scrcpy_dir`. Errors (the old
// folder is untouched unless said otherwise):
//   the extraction's texts; "解压结果中未找到 scrcpy，已放弃本次安装（原运行环境未改动）。{hint}";
//   "解压结果中的链接 {path} 指向安装目录之外，已放弃本次安装（原运行环境未改动）。{hint}";
//   "解压结果缺少必需文件（{names joined by 、}），已放弃本次安装（原运行环境未改动）。{hint}";
//   "解压结果写入磁盘失败：{}"; "运行环境目录路径异常";
//   "无法替换运行环境目录（旧目录被占用？请先断开所有连接）：{}";
//   "写入运行环境目录失败：{}" (the old folder was moved back).
// The swap is one renameat2 exchange when the old folder exists; where the file system has no
// exchange, the old folder is renamed to the backup name first and the payload renamed in (a kill
// between the two leaves the backup, which the next start's tidy renames back).
std::expected<void, std::string> place_payload(const std::filesystem::path& archive,
                                               std::string_view kind,
                                               const std::filesystem::path& staging,
                                               const std::filesystem::path& scrcpy_dir,
                                               const PayloadEvents& events = {});

// The extraction and swap of the install step with its progress events, for the pending install
// `p` and the resolved `scrcpy_dir`: "extract" at 0, one "extract" per archive entry, "replace"
// at 100 (`replaceStoppingAdb` = `occupied`), "done" at 100 with the version. Errors: the
// platform's "当前平台暂不受支持：{}/{}" and place_payload's.
std::expected<void, std::string> apply_pending(const app::AppHandle& handle,
                                               const PendingInstall& p,
                                               const std::filesystem::path& scrcpy_dir,
                                               bool occupied);

// The whole install step for `p`: the gates again (the folder, the install gate, the sessions),
// the log line, apply_pending, the removal of the staging folder on every way out and, after a
// success only, the clearing of the channel memory. Blocking.
std::expected<InstallOutcome, std::string> finish_install_blocking(const app::AppHandle& handle,
                                                                   PendingInstall p);
// finish_install_blocking on the blocking pool; a lost task gives "后台任务执行失败：{}".
std::expected<InstallOutcome, std::string> finish_install(const app::AppHandle& handle,
                                                          PendingInstall p);

// The body of confirm_scrcpy_install: takes the pending install out of the state and installs
// it. Errors: "没有待确认的安装，请重新发起下载", the install step's texts (logged as
// "运行环境安装失败：{}"), "后台任务执行失败：{}".
std::expected<InstallOutcome, std::string> confirm_scrcpy_install(const app::AppHandle& handle);

// --- test seams ---

// The points of the install step a test can stop at (for example to kill the process there).
enum class InstallStep {
    Entry,       // after each archive entry; the count is passed along
    Extracted,   // the archive is unpacked
    Checked,     // the payload root passed its checks
    Synced,      // the payload is on disk, the old folder not yet touched
    MovedAside,  // the old folder has its backup name (only without an atomic exchange)
    Swapped,     // the new folder has the scrcpy folder's name, leftovers not yet removed
};
std::string_view step_name(InstallStep step);
std::optional<InstallStep> step_named(std::string_view name);

// Whether a failed renameat2(RENAME_EXCHANGE) with this errno means the file system cannot
// exchange at all (so the two-rename form is the way), rather than that this exchange failed.
bool no_exchange_here(int err);

// The renames of the swap.
enum class SwapOp { Exchange, MoveAside, MoveIn };

struct InstallHooks {
    // Called at each step (with the entries handled for Entry, else 0).
    std::function<void(InstallStep, std::uint64_t)> at;
    // Returning an errno value makes that rename fail with it; EINVAL for Exchange is what a file
    // system without atomic exchange answers.
    std::function<std::optional<int>(SwapOp)> fault;
};
void set_install_hooks(InstallHooks hooks);
void reset_install_hooks();

}  // namespace download
