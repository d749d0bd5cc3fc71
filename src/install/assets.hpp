#pragma once
// The leftovers of interrupted installs beside the scrcpy folder.
#include <filesystem>
#include <string>
#include <vector>

namespace download {

// Removes every entry of `dir` named ".staging-scrcpy-…" or ".scrcpy-…-backup-…". Each removal is
// quiet; a folder that cannot be listed is passed over.
void cleanup_stale_staging(const std::filesystem::path& dir);

}  // namespace download
