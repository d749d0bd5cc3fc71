#include "install/assets.hpp"

#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "install/tree.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string_view>

namespace download {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The folder name a backup of the install step was made from: ".{name}-backup-{pid}-{nanos}".
std::optional<std::string> backed_up_name(std::string_view entry) {
    const auto at = entry.rfind("-backup-");
    if (at == std::string_view::npos || at < 2) return std::nullopt;
    const auto suffix = entry.substr(at + 8);
    const auto dash = suffix.find('-');
    if (dash == std::string_view::npos || !all_digits(suffix.substr(0, dash)) ||
        !all_digits(suffix.substr(dash + 1)))
        return std::nullopt;
    return std::string(entry.substr(1, at - 1));
}

}  // namespace

void cleanup_stale_staging(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    if (ec) return;
    std::vector<std::filesystem::path> doomed;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = text::utf8_lossy(it->path().filename().string());
        const bool staging = name.starts_with(".staging-scrcpy-");
        const bool backup =
            name.starts_with(".scrcpy-") && name.find("-backup-") != std::string::npos;
        if (staging || backup) doomed.push_back(it->path());
    }
    for (const auto& p : doomed) {
        const std::string name = p.filename().string();
        if (name.starts_with(".scrcpy-")) {
            if (auto original = backed_up_name(name)) {
                const auto home = p.parent_path() / *original;
                std::error_code st;
                const bool missing =
                    !std::filesystem::exists(std::filesystem::symlink_status(home, st));
                const bool real_dir =
                    std::filesystem::is_directory(std::filesystem::symlink_status(p, st));
                if (missing && real_dir && std::rename(p.c_str(), home.c_str()) == 0) {
                    logger::info("env", fmt::format("已恢复中断安装前的运行环境目录 {}",
                                                    text::utf8_lossy(home.string())));
                    continue;
                }
            }
        }
        remove_dir_quietly(p);
    }
}

}  // namespace download
