#include "install/assets.hpp"

namespace download {

void cleanup_stale_staging(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    if (ec) return;
    std::vector<std::filesystem::path> doomed;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        const bool staging = name.starts_with(".staging-scrcpy-");
        const bool backup =
            name.starts_with(".scrcpy-") && name.find("-backup-") != std::string::npos;
        if (staging || backup) doomed.push_back(it->path());
    }
    for (const auto& p : doomed) {
        std::error_code rm;
        // remove_all does not follow a symlink named like a leftover: only the link goes.
        std::filesystem::remove_all(p, rm);
    }
}

}  // namespace download
