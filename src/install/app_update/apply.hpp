#pragma once
// Applying a downloaded application update (`apply_app_update`, log scope "app-update"). A disk
// image or a Debian package is handed to the system's default handler; an AppImage or a Windows
// program file replaces the running program's file and the new program is started with
// "--relaunch-after <pid>" while this process exits.
//
// The package is checked again before anything is replaced: it must still be a regular file
// (not a link) whose SHA-256 is the digest it was verified against when it became pending, and
// it is made executable (0755, never writable by group or others) while the old program is
// still untouched. Where the file keeps the target's name, the new file goes in with one atomic
// exchange, so the program's name never points at nothing; where the file system cannot
// exchange, and for a Windows program that takes the package's name, the old file is moved aside
// and the new one moved in. Every failure after the old file moved puts it back.
//
// Threading: the command runs synchronously on the event-loop thread; it blocks there while it
// hashes the package, saves the configuration and stops the sessions (each with its grace).
#include "runtime/seam.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_update {

// The grace each running session gets before its child is killed; the same as at program exit.
inline constexpr std::chrono::milliseconds kSessionGraceBeforeRelaunch{500};

// The file steps a test can make fail.
enum class ApplyStep {
    Permissions,  // making the package executable
    Exchange,     // renameat2(RENAME_EXCHANGE) of the package and the target
    ToBackup,     // after an exchange: the old program from the package's name to the backup's
    MoveAside,    // the two-rename form: the target to the backup
    MoveIn,       // the two-rename form: the package to the final path
};

// The outside calls of applying an update.
struct ApplySeams {
    // Starts `program` with exactly `args` after argv[0] and lets it run: environment, working
    // directory and standard streams inherited, no other descriptor, not waited for. The error
    // text names the program and the system's cause.
    std::function<std::expected<void, std::string>(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args)>
        spawn_relaunch;
    // The running program's own file (/proc/self/exe here), or the system's error text.
    std::function<std::expected<std::filesystem::path, std::string>()> program_path;
    // Tests only: an errno value makes that step fail with it instead of running it.
    std::function<std::optional<int>(ApplyStep)> fault;
};

runtime::Seam<ApplySeams>& apply_seams();

// True for the processor labels of Windows package names, "x64" and "arm64".
bool is_windows_arch(std::string_view label);

// For a Windows program file `target` named like a package (Panelwright[2]_{version}[_arch |
// _windows_arch].exe), the same folder joined with the file name of `asset`; nothing when the
// current name does not follow that pattern, when `asset` is not a single non-empty UTF-8 file
// name, or when the new path is the target itself.
std::optional<std::filesystem::path> named_target(const std::filesystem::path& target,
                                                  std::string_view asset);

// Undoes the two-rename swap: deletes the file at `final_path` and renames `backup` back to
// `target`, ignoring both results.
void rollback_swap(const std::filesystem::path& target, const std::filesystem::path& final_path,
                   const std::filesystem::path& backup);

// ".pw2-app-update-backup-{version}-{pid}-{unix_ms}". Characters of `version` that could leave
// the folder or are not plain name characters become "_", as the version comes from a release.
std::string backup_name(std::string_view version, long pid, unsigned __int128 unix_ms);

}  // namespace app_update
