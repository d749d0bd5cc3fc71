#include "support/log_capture.hpp"

#include "foundation/logger.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

namespace tests {

namespace {

// "2026-12-18 20:10:55.123 [INFO] [app] text" -> "[INFO] [app] text".
std::string strip_time(const std::string& line) {
    auto pos = line.find(" [");
    return pos == std::string::npos ? line : line.substr(pos + 1);
}

// Never destroyed by static destruction: the sink keeps writing into the folder until the very
// end, and threads of the tests may log after main returns. The folder goes in an exit handler.
TempDir* g_folder = nullptr;

void remove_folder() {
    if (!g_folder) return;
    std::error_code ec;
    std::filesystem::remove_all(g_folder->path(), ec);
}

}  // namespace

std::filesystem::path log_folder() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_folder = new TempDir("logs");
        std::atexit(remove_folder);
        logger::SINK.set(
            std::make_unique<logger::LogSink>(logger::log_dir(g_folder->path()), std::nullopt));
    });
    return logger::log_dir(g_folder->path());
}

std::vector<std::string> all_log_lines() {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(log_folder(), ec))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const auto& f : files) {
        std::ifstream in(f);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    return lines;
}

std::string all_log_text() {
    std::string out;
    for (const auto& l : all_log_lines()) out += l + "\n";
    return out;
}

LogMark::LogMark() : count_(all_log_lines().size()) {}

std::vector<std::string> LogMark::since() const {
    auto all = all_log_lines();
    std::vector<std::string> out;
    for (std::size_t i = count_; i < all.size(); ++i) out.push_back(strip_time(all[i]));
    return out;
}

std::vector<LogLine> LogMark::lines() const {
    std::vector<LogLine> out;
    for (const auto& l : since()) {
        // "[LEVEL] [scope] message"; a scope may hold spaces ("session Pixel").
        LogLine parsed;
        const auto level_end = l.find("] [");
        const auto scope_end =
            level_end == std::string::npos ? std::string::npos : l.find("] ", level_end + 3);
        if (l.starts_with("[") && scope_end != std::string::npos) {
            parsed.level = l.substr(1, level_end - 1);
            parsed.scope = l.substr(level_end + 3, scope_end - level_end - 3);
            parsed.message = l.substr(scope_end + 2);
        } else {
            parsed.message = l;
        }
        out.push_back(std::move(parsed));
    }
    return out;
}

}  // namespace tests
