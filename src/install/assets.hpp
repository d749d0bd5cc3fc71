#pragma once
// The scrcpy folder's two programs and the leftovers of interrupted installs beside it.
#include <filesystem>
#include <string>
#include <vector>

namespace assets {

// The names among "scrcpy" and "adb", in this order, that are not regular files in `dir`.
std::vector<std::string> missing_bins(const std::filesystem::path& dir);

}  // namespace assets

namespace download {

// Removes every entry of `dir` named ".staging-scrcpy-…" or ".scrcpy-…-backup-…". Each removal is
// quiet; a folder that cannot be listed is passed over.
void cleanup_stale_staging(const std::filesystem::path& dir);

}  // namespace download
