#pragma once
// Unpacking a scrcpy release archive into a folder of the staging folder, and finding the folder
// in the unpacked tree that holds the programs.
//
// An archive is outside input even after its checksum matched, so the unpacking trusts nothing
// in it: no entry may land outside the destination (absolute paths, ".." components, links whose
// target leaves the destination, hard links to anything but a file already unpacked, writing
// through a link), owners are never restored, set-user-id, set-group-id and sticky bits are
// dropped, devices, pipes and sockets are refused, and the total size and the number of entries
// are capped so a crafted archive cannot fill the disk. A truncated or damaged archive is an
// error, never a short success.
//
// Threading: both functions block on the file system. extract_archive runs a "tar.gz" archive on
// a thread of its own, because that thread changes its own working directory (see extract.cpp);
// the progress callback is called on that thread, one call at a time.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace download {

// Called after each handled entry with the number of entries handled so far and, for ZIP, the
// number of entries in the archive (absent for "tar.gz": a stream does not know it in advance).
using ExtractProgress =
    std::function<void(std::uint64_t handled, std::optional<std::uint64_t> count)>;

// The most bytes an extraction writes (file data over all entries). A scrcpy release unpacks to
// well under a tenth of this.
inline constexpr std::uint64_t kMaxExtractedBytes = 512ull * 1024 * 1024;
// The most entries an archive may hold (a release holds tens).
inline constexpr std::uint64_t kMaxArchiveEntries = 10'000;
// The most components an entry's path may have.
inline constexpr std::size_t kMaxEntryDepth = 64;

struct ExtractLimits {
    std::uint64_t max_bytes = kMaxExtractedBytes;
    std::uint64_t max_entries = kMaxArchiveEntries;
};

// Unpacks `archive` of `kind` ("zip" or "tar.gz") into `dest`, created with its missing ancestors
// when needed; `dest` itself must not be a link. Errors, each ending the extraction (what was
// unpacked so far stays in `dest`; the caller removes it):
//   "不支持的压缩格式：{kind}", "打开压缩包失败：{}", "压缩包无法解析（可能下载不完整）：{}",
//   "创建解压目录失败：{}", "读取压缩包条目失败：{}", "压缩包内含非法路径：{}",
//   "创建目录失败：{}", "解压写入失败（{entry}）：{}".
// The last text also reports a refused entry type and a size over the cap; "读取压缩包条目失败"
// also reports an entry count over the cap.
//
// "tar.gz": the entries' read, write and execute bits are applied through the process umask (as
// tar does for a user), modification times are kept, existing files are replaced (a link in the
// way is replaced, never written through). Any ".." component or leading "/" is refused. A
// symbolic link is accepted only with a relative target whose ".." components all come first and
// do not climb above the destination; a hard link only to a regular file unpacked before it.
// "zip": every entry that is no folder becomes a regular file with default permissions and the
// current time (a recorded link becomes a file holding the link text); "a/../b" is accepted as
// "b"; each file is flushed to disk before the next entry.
std::expected<void, std::string> extract_archive(const std::filesystem::path& archive,
                                                 std::string_view kind,
                                                 const std::filesystem::path& dest,
                                                 const ExtractProgress& progress,
                                                 const ExtractLimits& limits = {});

// The folder that directly holds "scrcpy", searched in `folder` and at most two folder levels
// below it, the first listed at each level winning and `folder` itself before any sub-folder.
// "scrcpy" counts when it is a regular file, or a link whose target is a regular file inside the
// candidate folder. A link to a folder is followed only when its target is a folder inside
// `folder`; the result is then that real folder (spelled below `folder`), so the result is never
// a link. Unreadable folders are passed over; none when nothing qualifies.
std::optional<std::filesystem::path> find_payload_root(const std::filesystem::path& folder);

// The first symbolic link under `root` (links are not followed) whose target, read as the archive
// rules above, would leave `root`, as its path; none when every link stays inside. A payload root
// below the extraction folder has a tighter bound than the extraction had.
std::optional<std::filesystem::path> link_leaving(const std::filesystem::path& root);

// --- the path rules, exposed for their tests ---

// The components of a tar entry path with "." and empty components dropped; none when the path
// starts with "/" or holds a ".." component.
std::optional<std::vector<std::string>> tar_components(std::string_view path);
// The components of a ZIP entry name ("/" and "\" both separate) with "." dropped and ".."
// applied; none when the name holds NUL, is absolute ("/", "\" or a drive prefix "X:") or a ".."
// climbs above the start.
std::optional<std::vector<std::string>> zip_components(std::string_view name);
// True when a link at `link` (its components below the destination) with `target` stays inside:
// `target` is relative and not empty, its ".." components all come first, and there are no more
// of them than `link` has parent folders.
bool link_target_inside(const std::vector<std::string>& link, std::string_view target);

// --- test seam ---

// False makes the tar branch run as on a system that refuses a thread its own working directory:
// entries are then placed under the destination's real path. True (the default) again.
void use_private_working_directory(bool allowed);

}  // namespace download
