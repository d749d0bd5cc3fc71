#include "foundation/config_file.hpp"

#include "foundation/config_json.hpp"
#include "foundation/fs_atomic.hpp"
#include "foundation/logger.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>

#include <sys/stat.h>

namespace config {

namespace {

// Paths whose file failed to load and has not been moved aside yet.
std::mutex unreadable_mu;
std::set<std::filesystem::path> unreadable_files;

void mark_unreadable(const std::filesystem::path& path) {
    std::lock_guard lk(unreadable_mu);
    unreadable_files.insert(path);
}

std::uint64_t now_ms() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Before the first write over a file that failed to load: move it aside. The caller holds
// unreadable_mu. Returns an error text when the file could not be moved; it is then kept and
// must not be overwritten.
std::expected<void, std::string> move_aside_locked(const std::filesystem::path& path) {
    auto it = unreadable_files.find(path);
    if (it == unreadable_files.end()) return {};
    auto target = unreadable_path(path, now_ms());
    if (std::rename(path.c_str(), target.c_str()) != 0) {
        int err = errno;
        if (err == ENOENT) {
            unreadable_files.erase(it);  // gone already: nothing left to keep
            return {};
        }
        return std::unexpected(fs_atomic::os_error_text(err));
    }
    unreadable_files.erase(it);
    logger::warn("config", fmt::format("无法读取的配置文件已移至 {}", target.string()));
    return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::unexpected(fs_atomic::os_error_text(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        std::size_t n = std::fread(buf, 1, sizeof buf, f);
        out.append(buf, n);
        if (n < sizeof buf) {
            if (std::ferror(f)) {
                int err = errno;
                std::fclose(f);
                return std::unexpected(fs_atomic::os_error_text(err ? err : EIO));
            }
            break;
        }
    }
    std::fclose(f);
    return out;
}

}  // namespace

std::filesystem::path unreadable_path(const std::filesystem::path& path, std::uint64_t unix_ms) {
    auto p = path;
    p += fmt::format(".unreadable-{}", unix_ms);
    return p;
}

std::expected<AppConfig, std::string> load_config_from(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int err = errno;
        if (err != ENOENT && err != ENOTDIR) {
            // Something is there (or may be) but cannot be looked at: never replace it with the
            // factory configuration.
            mark_unreadable(path);
            return std::unexpected(fs_atomic::os_error_text(err));
        }
        AppConfig fresh = AppConfig::fresh();
        auto saved = save_config_to(path, fresh);
        if (!saved) return std::unexpected(saved.error());
        return fresh;
    }
    auto text = read_file(path);
    if (!text) {
        mark_unreadable(path);
        return std::unexpected(text.error());
    }
    auto cfg = read_config_text(*text);
    if (!cfg) {
        mark_unreadable(path);
        return std::unexpected(cfg.error());
    }
    cfg->normalize();
    return cfg;
}

std::expected<void, std::string> save_config_to(const std::filesystem::path& path,
                                                const AppConfig& cfg) {
    const std::string bytes = config_file_bytes(cfg);
    std::lock_guard lk(unreadable_mu);
    if (auto moved = move_aside_locked(path); !moved) return moved;
    return fs_atomic::write_atomic(path, bytes, /*private_file=*/true);
}

}  // namespace config
