#pragma once
// Whole-file replacement through a temporary file beside the target, a full sync and a rename,
// so a reader sees either the old or the new content. Used for every file the program rewrites.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fs_atomic {

// The operating system's description of an errno value, as every function here reports it:
// "{strerror} (os error {n})".
std::string os_error_text(int errnum);

// Name of the temporary file for `target`: "{name}.{pid}-{nanos}-{seq}.tmp" in the target's
// directory. `seq` is the counter value taken by this write.
std::filesystem::path temp_path(const std::filesystem::path& target, std::uint64_t pid,
                                std::uint64_t nanos, std::uint64_t seq);

// Replaces `target` with exactly `bytes`. With `private_file` the temporary file is created 0600,
// missing parent folders are created 0700 and the target ends with exactly 0600. Success means
// durable: the content is synced before the rename and the folder's entry after it, so a power
// loss right after the return cannot bring the old content back. Returns the operating system's
// error text of the failed step; a failure never leaves the temporary file. A failure after the
// rename (the folder sync, the permissions) leaves the new content in place.
std::expected<void, std::string> write_atomic(const std::filesystem::path& target,
                                              std::string_view bytes, bool private_file);

// Deletes leftover temporary files "{file_name}.*.tmp" in `dir`. Never fails.
void cleanup_stale(const std::filesystem::path& dir, std::string_view file_name);

// --- test seams ---

// The steps of a write at which a failure can be injected.
enum class Step { CreateDir, CreateTemp, Write, Sync, Rename, SyncDir, SetPermissions };

// Called before each step; returning an errno value makes that step fail with it.
using FaultHook = std::function<std::optional<int>(Step step, const std::filesystem::path& path)>;
void set_fault_hook(FaultHook hook);  // an empty hook removes it

struct Timing {
    std::chrono::milliseconds rename_retry_wait{20};
};
void set_timing(Timing timing);

// The value the next write will take from the sequence counter.
std::uint64_t peek_sequence();

}  // namespace fs_atomic
