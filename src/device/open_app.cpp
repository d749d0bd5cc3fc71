// Opening an app. Everything that reaches the device's shell is checked or quoted first: adb
// shell joins its arguments into one command line that the device's shell parses, so the package
// name must pass `valid_package` before anything runs and the component is single-quoted.
#include "device/open_app.hpp"

#include "context/args.hpp"
#include "context/run_blocking.hpp"
#include "context/scrcpy_args.hpp"
#include "device/apps_env.hpp"
#include "device/commands.hpp"
#include "device/runner.hpp"
#include "device/status.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace apps {

namespace fs = std::filesystem;
using ui_message::UserError;

namespace {

constexpr std::string_view kScope = "apps";
constexpr unsigned kAdbTimeoutSeconds = 15;
constexpr std::string_view kStartApp = "--start-app";
constexpr std::string_view kNoVdDestroy = "--no-vd-destroy-content";

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool class_char(char c) {
    return ascii_alnum(c) || c == '$' || c == '.' || c == '_';
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           starts_with_nocase(s.substr(s.size() - suffix.size()), suffix);
}

// A line that holds a word ending in "exception" directly followed by ":".
bool has_exception_word(std::string_view line) {
    std::size_t colon = 0;
    while ((colon = line.find(':', colon)) != std::string_view::npos) {
        std::size_t start = colon;
        while (start > 0 && line[start - 1] != ' ' && line[start - 1] != '\t') --start;
        if (ends_with_nocase(line.substr(start, colon - start), "exception")) return true;
        ++colon;
    }
    return false;
}

std::vector<std::string_view> lines_of(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        const auto nl = s.find('\n');
        out.push_back(s.substr(0, nl));
        if (nl == std::string_view::npos) break;
        s.remove_prefix(nl + 1);
    }
    return out;
}

UserError open_failed(std::string detail) {
    return UserError::make("apps.openFailed").with_detail(std::move(detail));
}

const nlohmann::json* member(const nlohmann::json& j, const char* key, std::string& missing) {
    auto it = j.find(key);
    if (it == j.end()) {
        missing = fmt::format("missing field `{}`", key);
        return nullptr;
    }
    return &*it;
}

std::expected<std::string, std::string> read_text(const nlohmann::json& v) {
    if (!v.is_string()) return std::unexpected(app::args::invalid_type(v, "a string"));
    return v.get<std::string>();
}

std::expected<std::vector<std::string>, std::string> read_texts(const nlohmann::json& v) {
    if (!v.is_array()) return std::unexpected(app::args::invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    for (const auto& e : v) {
        if (!e.is_string()) return std::unexpected(app::args::invalid_type(e, "a string"));
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Mode "main" with a main mirror: resolve the launcher activity and start it on the mirror's
// display through adb.
std::expected<void, UserError> launch_in_mirror(const app::AppHandle& handle,
                                                const config::Device& device,
                                                const session::SessionRecord& mirror,
                                                const std::string& package) {
    auto dir = environment_dir(handle);
    if (!dir) return std::unexpected(dir.error());

    std::optional<std::int32_t> display = scrcpy::int_flag(mirror.args, "--display-id");
    if (display && *display <= 0) display.reset();

    const fs::path adb = *dir / "adb";
    {
        std::error_code ec;
        if (!fs::is_regular_file(adb, ec))
            return std::unexpected(UserError::make("session.environmentNotReady")
                                       .with_detail(fmt::format("运行环境内未找到 {}", "adb")));
    }

    auto resolved = device::run_captured(
        adb.string(),
        {"-s", mirror.connection_id, "shell", "cmd", "package", "resolve-activity", "--brief",
         "--components", "-a", "android.intent.action.MAIN", "-c",
         "android.intent.category.LAUNCHER", package},
        kAdbTimeoutSeconds);
    if (!resolved) return std::unexpected(open_failed(resolved.error()));

    auto component = launcher_component(*resolved);
    if (!component)
        return std::unexpected(
            UserError::make("apps.activityNotFound")
                .with_detail(fmt::format("无法解析 {} 的启动 Activity", package)));

    auto started = device::run_captured(
        adb.string(), start_command(mirror.connection_id, display, *component), kAdbTimeoutSeconds);
    if (!started) return std::unexpected(open_failed(started.error()));
    if (start_output_failed(*started)) return std::unexpected(open_failed(text::trimmed(*started)));

    logger::info(kScope, fmt::format("主屏窗口中打开「{}」（设备「{}」，连接标识 {}）", package,
                                     device.alias, mirror.connection_id));
    return {};
}

}  // namespace

std::expected<OpenAppRequest, std::string> read_open_app_request(const nlohmann::json& j) {
    const nlohmann::json* id = nullptr;
    const nlohmann::json* package = nullptr;
    const nlohmann::json* mode = nullptr;
    const nlohmann::json* args = nullptr;
    if (j.is_object()) {
        std::string missing;
        if (!(id = member(j, "deviceId", missing)) ||
            !(package = member(j, "packageName", missing)) ||
            !(mode = member(j, "mode", missing)) || !(args = member(j, "args", missing)))
            return std::unexpected(missing);
    } else if (j.is_array()) {
        if (j.size() != 4)
            return std::unexpected(fmt::format(
                "invalid length {}, expected struct OpenAppRequest with 4 elements", j.size()));
        id = &j[0];
        package = &j[1];
        mode = &j[2];
        args = &j[3];
    } else {
        return std::unexpected(app::args::invalid_type(j, "struct OpenAppRequest"));
    }
    OpenAppRequest out;
    auto i = read_text(*id);
    if (!i) return std::unexpected(i.error());
    auto p = read_text(*package);
    if (!p) return std::unexpected(p.error());
    auto m = read_text(*mode);
    if (!m) return std::unexpected(m.error());
    auto a = read_texts(*args);
    if (!a) return std::unexpected(a.error());
    out.device_id = std::move(*i);
    out.package_name = std::move(*p);
    out.mode = std::move(*m);
    out.args = std::move(*a);
    return out;
}

bool valid_package(std::string_view name) {
    if (name.empty()) return false;
    std::size_t piece = 0;  // length of the piece read so far
    for (char c : name) {
        if (c == '.') {
            if (piece == 0) return false;
            piece = 0;
        } else if (ascii_alnum(c) || c == '_') {
            ++piece;
        } else {
            return false;
        }
    }
    return piece > 0;
}

std::vector<std::string> with_start_app(const std::vector<std::string>& args,
                                        std::string_view package) {
    std::vector<std::string> out;
    out.reserve(args.size() + 1);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == kStartApp) {
            ++i;  // its value goes with it, whatever it is
            continue;
        }
        if (a.starts_with(kStartApp) && a.size() > kStartApp.size() && a[kStartApp.size()] == '=')
            continue;
        out.push_back(a);
    }
    out.push_back(fmt::format("{}={}", kStartApp, package));
    return out;
}

bool is_main_mirror(const std::vector<std::string>& args) {
    return !scrcpy::has_flag(args, "--new-display") && !scrcpy::has_flag(args, "--flex-display");
}

bool mirrors_main_display(const std::vector<std::string>& args) {
    if (!is_main_mirror(args)) return false;
    const auto display = scrcpy::int_flag(args, "--display-id");
    if (display && *display > 0) return false;
    if (scrcpy::flag_value(args, "--video-source") == "camera") return false;
    return !scrcpy::has_flag(args, "--no-window");
}

std::vector<std::string> strip_no_vd_destroy_if_sharing_main(
    std::vector<std::string> args, const std::vector<std::vector<std::string>>& running,
    std::string_view package) {
    if (std::find(args.begin(), args.end(), kNoVdDestroy) == args.end()) return args;
    if (std::none_of(running.begin(), running.end(), mirrors_main_display)) return args;
    std::erase(args, kNoVdDestroy);
    logger::info(
        kScope,
        fmt::format("应用「{}」与已有镜像主屏会话并存，已剥离 --no-vd-destroy-content", package));
    return args;
}

std::optional<std::string> launcher_component(std::string_view output) {
    for (std::string_view raw : lines_of(output)) {
        const std::string_view line = text::trim(raw);
        const auto slash = line.find('/');
        if (slash == std::string_view::npos) continue;
        const std::string_view cls = line.substr(slash + 1);
        if (!valid_package(line.substr(0, slash)) || cls.empty() ||
            !std::all_of(cls.begin(), cls.end(), class_char))
            continue;
        return std::string(line);
    }
    return std::nullopt;
}

bool start_output_failed(std::string_view output) {
    for (std::string_view raw : lines_of(output)) {
        const std::string_view line = text::trim(raw);
        if (starts_with_nocase(line, "error") || starts_with_nocase(line, "exception") ||
            has_exception_word(line))
            return true;
    }
    return false;
}

std::string shell_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::vector<std::string> start_command(const std::string& connection_id,
                                       std::optional<std::int32_t> display,
                                       std::string_view component) {
    std::vector<std::string> args = {"-s", connection_id, "shell", "am", "start"};
    if (display) {
        args.emplace_back("--display");
        args.push_back(std::to_string(*display));
    }
    args.emplace_back("-n");
    args.push_back(shell_quote(component));
    return args;
}

nlohmann::ordered_json finish(const app::AppHandle& handle, bool started_window,
                              const std::optional<session::StartOutcome>& outcome) {
    auto up = handle.upcalls();
    auto state = handle.state();
    nlohmann::ordered_json sessions =
        state ? up->session_infos(*state) : nlohmann::ordered_json::array();
    up->publish_sessions(handle);
    device::publish_status(handle);

    nlohmann::ordered_json j;
    j["startedWindow"] = started_window;
    j["sessions"] = std::move(sessions);
    j["warning"] =
        outcome ? ui_message::to_json_or_null(outcome->warning) : nlohmann::ordered_json(nullptr);
    j["notice"] = outcome && outcome->degraded
                      ? ui_message::UserMessage::make("session.windowArrangementDegraded").to_json()
                      : nlohmann::ordered_json(nullptr);
    return j;
}

std::expected<nlohmann::ordered_json, UserError> open_app(const app::AppHandle& handle,
                                                          const OpenAppRequest& req) {
    const std::string package = text::trimmed(req.package_name);
    if (!valid_package(package)) return std::unexpected(UserError::make("apps.packageInvalid"));

    auto state = handle.state();
    // Without a registered state there are no saved devices.
    if (!state) return std::unexpected(UserError::make("session.deviceNotFound"));
    auto up = handle.upcalls();
    auto device = up->find_device(*state, req.device_id);
    if (!device) return std::unexpected(device.error());

    auto start_new =
        [&](std::vector<std::string> args) -> std::expected<nlohmann::ordered_json, UserError> {
        auto started = up->start_session(handle, *device, std::move(args), true);
        if (!started) return std::unexpected(started.error());
        return finish(handle, true, *started);
    };

    if (req.mode == "main") {
        const auto running = up->active_records(*state, device->id);
        const auto mirror = std::find_if(running.begin(), running.end(),
                                         [](const auto& r) { return is_main_mirror(r.args); });
        if (mirror == running.end()) return start_new(with_start_app(req.args, package));
        if (auto launched = launch_in_mirror(handle, *device, *mirror, package); !launched)
            return std::unexpected(launched.error());
        return finish(handle, false, std::nullopt);
    }
    if (req.mode == "virtual") {
        if (scrcpy::has_flag(req.args, "--no-control"))
            return std::unexpected(UserError::make("apps.controlDisabled"));
        std::vector<std::vector<std::string>> running;
        for (const auto& r : up->active_records(*state, device->id)) running.push_back(r.args);
        return start_new(strip_no_vd_destroy_if_sharing_main(with_start_app(req.args, package),
                                                             running, package));
    }
    return std::unexpected(open_failed(fmt::format("未知的打开方式：{}", req.mode)));
}

}  // namespace apps

namespace device {

app::CommandResult cmd_open_app(const app::AppHandle& h, const nlohmann::json& request) {
    auto req = apps::read_open_app_request(request);
    if (!req) return std::unexpected(app::args::invalid_args("request", "open_app", req.error()));
    auto r = download::run_blocking(
        [h,
         req = std::move(*req)]() -> std::expected<nlohmann::ordered_json, ui_message::UserError> {
            return apps::open_app(h, req);
        });
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(*r);
}

}  // namespace device
