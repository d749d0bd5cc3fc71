#pragma once
// The leftovers of interrupted installs beside the scrcpy folder.
#include <filesystem>
#include <string>
#include <vector>

namespace download {

// Removes every entry of `dir` named ".staging-scrcpy-…" or ".scrcpy-…-backup-…" as a tree that
// is never followed through a link. One exception keeps an old installation: a backup in the
// form the install step writes (".{name}-backup-{pid}-{nanos}") whose folder {name} is missing
// beside it is an install killed between its two renames, and is renamed back to {name}. Each
// removal is quiet; a folder that cannot be listed is passed over.
void cleanup_stale_staging(const std::filesystem::path& dir);

}  // namespace download
