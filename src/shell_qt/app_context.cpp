#include "shell_qt/app_context.hpp"

#include <cstdlib>
#include <string_view>

namespace shell_qt {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string running_version() {
    const char* v = std::getenv(kAppVersionVar);
    if (v == nullptr) return kBuildVersion;
    std::string_view s(v);
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s.empty() ? std::string(kBuildVersion) : std::string(s);
}

PackageInfo package_info() {
    PackageInfo info;
    info.version = running_version();
    return info;
}

app::WindowSpec main_window_spec(const PackageInfo& info) {
    app::WindowSpec spec;
    spec.label = "main";
    spec.page = "index.html";
    spec.title = info.product_name;
    spec.width = 1100;
    spec.height = 720;
    spec.min_width = 1000;
    spec.min_height = 720;
    spec.visible = false;
    spec.background = "#0b0d11";
    return spec;
}

std::expected<std::filesystem::path, std::string> user_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::unexpected(std::string("无法确定用户数据目录（HOME 未设置）"));
    return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace shell_qt
