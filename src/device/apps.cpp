// The app list of a device. scrcpy prints the list itself; we only start it, wait, and read what
// it wrote. Its two output streams go to capture files (runtime/capture) rather than pipes, so a
// long list can never fill a pipe buffer and stall the child while we wait for its exit.
#include "device/apps.hpp"

#include "device/runner.hpp"

#include "context/run_blocking.hpp"
#include "device/commands.hpp"
#include "device/status.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "runtime/capture.hpp"
#include "runtime/child_process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace apps {

namespace fs = std::filesystem;
using ui_message::UserError;

namespace {

constexpr std::string_view kScope = "apps";

std::mutex g_timing_mu;
Timing g_timing;

// ---- text ----

bool one_word(std::string_view s) {
    return !s.empty() && !text::has_white_space(s);
}

std::string_view strip_trailing_cr(std::string_view s) {
    while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
}

// Lines split at line feeds; a final line feed ends the last line instead of starting an empty
// one.
std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < s.size()) {
        auto nl = s.find('\n', start);
        if (nl == std::string_view::npos) {
            out.push_back(s.substr(start));
            break;
        }
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

std::string lower_for_match(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // KELVIN SIGN lower-cases to an ASCII 'k' ("unknown option"); no other character outside
        // ASCII lower-cases into the letters the check looks for.
        if (s.substr(i, 3) == "\xE2\x84\xAA") {
            out.push_back('k');
            i += 2;
            continue;
        }
        char c = s[i];
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

// ---- files ----

constexpr std::string_view kOutPattern = "panelwright-apps-{}.out";
constexpr std::string_view kErrPattern = "panelwright-apps-{}.err";

// What one stream wrote, cut at kReadCap bytes, with every ill-formed sequence (a character cut
// by the cap included) as U+FFFD; the empty text when the file cannot be read.
std::string read_output(const runtime::CaptureFile& file) {
    auto bytes = file.read(kReadCap);
    return bytes ? text::utf8_lossy(*bytes) : std::string();
}

UserError list_failed(std::string detail) {
    return UserError::make("apps.listFailed").with_detail(std::move(detail));
}

UserError create_failed(const std::string& why) {
    return list_failed(fmt::format("创建应用列表临时文件失败：{}", why));
}

}  // namespace

Timing timing() {
    std::lock_guard lk(g_timing_mu);
    return g_timing;
}

void set_timing(const Timing& t) {
    std::lock_guard lk(g_timing_mu);
    g_timing = t;
}

nlohmann::ordered_json to_json(const AppEntry& e) {
    nlohmann::ordered_json j;
    j["name"] = e.name;
    j["package"] = e.package;
    j["system"] = e.system;
    return j;
}

nlohmann::ordered_json to_json(const std::vector<AppEntry>& entries) {
    auto arr = nlohmann::ordered_json::array();
    for (const auto& e : entries) arr.push_back(to_json(e));
    return arr;
}

std::string tail_of(std::string_view output) {
    // The cut comes first, the trim after it.
    std::string tail(text::trim(text::last_chars(output, kTailChars)));
    std::erase(tail, '\r');
    return tail;
}

void kill_tree(runtime::ChildProcess& child) {
    (void)child.kill(SIGKILL);
    (void)child.wait();
}

std::vector<AppEntry> parse_app_list(std::string_view output) {
    constexpr std::size_t kNameStart = 3;
    constexpr std::size_t kNameEnd = 33;  // the column that must be a space in the wide form
    constexpr std::size_t kPackageStart = 34;

    std::vector<AppEntry> out;
    const auto lines = split_lines(output);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = strip_trailing_cr(lines[i]);
        bool system = false;
        if (line.starts_with(" * "))
            system = true;
        else if (!line.starts_with(" - "))
            continue;

        std::string name, package;
        const std::u16string cols = text::to_utf16(line);
        if (cols.size() > kPackageStart && cols[kNameEnd] == u' ') {
            const std::u16string_view view(cols);
            name = text::trimmed(
                text::from_utf16_lossy(view.substr(kNameStart, kNameEnd - kNameStart)));
            package = text::trimmed(text::from_utf16_lossy(view.substr(kPackageStart)));
        } else {
            // The marker is ASCII, so byte 3 is column 3.
            name = text::trimmed(line.substr(kNameStart));
            if (i + 1 < lines.size()) {
                ++i;  // the next line belongs to this entry, package or not
                std::string next = text::trimmed(strip_trailing_cr(lines[i]));
                if (!next.empty() && !next.starts_with('[') && one_word(next))
                    package = std::move(next);
            }
        }
        if (!name.empty() && one_word(package))
            out.push_back({std::move(name), std::move(package), system});
    }
    return out;
}

bool reports_unknown_option(std::string_view output) {
    const std::string lower = lower_for_match(output);
    if (lower.find("list-apps") == std::string::npos) return false;
    for (std::string_view phrase : {"unrecognized option", "unknown option", "invalid option"})
        if (lower.find(phrase) != std::string::npos) return true;
    return false;
}

fs::path out_file_path(const fs::path& temp_dir, std::string_view stem) {
    return runtime::capture_path(temp_dir, kOutPattern, stem);
}

fs::path err_file_path(const fs::path& temp_dir, std::string_view stem) {
    return runtime::capture_path(temp_dir, kErrPattern, stem);
}

std::expected<std::vector<AppEntry>, UserError> run_list_apps(const fs::path& scrcpy_dir,
                                                              const std::string& connection_id,
                                                              const std::string& alias) {
    const fs::path program = scrcpy_dir / "scrcpy";
    {
        std::error_code ec;
        if (!fs::is_regular_file(program, ec))
            return std::unexpected(list_failed(fmt::format("运行环境内未找到 {}", "scrcpy")));
    }

    const Timing t = timing();
    auto files = runtime::create_capture_files({kOutPattern, kErrPattern, {}, t.clock});
    if (!files) return std::unexpected(create_failed(files.error()));

    runtime::SpawnOptions opts;
    opts.program = program.string();
    opts.args = {"-s", connection_id, "--list-apps"};
    opts.cwd = scrcpy_dir;
    opts.stdin_stream = runtime::Stdio::null();
    opts.stdout_stream = runtime::Stdio::file(files->out.child_path());
    opts.stderr_stream = runtime::Stdio::file(files->err.child_path());
    opts.env.emplace_back("ADB", (scrcpy_dir / "adb").string());
    if (auto path = device::tool_path(scrcpy_dir)) opts.env.emplace_back("PATH", *path);

    auto spawned = runtime::ChildProcess::spawn(opts);
    if (!spawned) {
        files->discard();
        // spawn names the program first; the detail carries the OS text alone.
        std::string why = spawned.error();
        const std::string prefix = opts.program + ": ";
        if (why.starts_with(prefix)) why.erase(0, prefix.size());
        return std::unexpected(list_failed(fmt::format("启动 scrcpy 失败：{}", why)));
    }
    runtime::ChildProcess child = std::move(*spawned);

    const auto deadline = std::chrono::steady_clock::now() + t.second * kTimeoutSeconds;
    std::optional<int> code;
    for (;;) {
        code = child.try_wait();
        if (child.wait_error()) {
            const std::string why = *child.wait_error();
            kill_tree(child);
            files->discard();
            return std::unexpected(list_failed(fmt::format("等待 scrcpy 退出失败：{}", why)));
        }
        if (code) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_tree(child);
            files->discard();
            return std::unexpected(
                list_failed(fmt::format("读取应用列表超时（超过 {} 秒）", kTimeoutSeconds)));
        }
        std::this_thread::sleep_for(t.poll);
    }

    std::string output = read_output(files->out);
    const std::string errors = read_output(files->err);
    files->discard();
    if (!text::trim(errors).empty()) {
        output += '\n';
        output += errors;
    }
    const bool success = *code == 0 && !child.term_signal();

    // Before parsing and whatever the exit status: an old scrcpy may echo usage text that looks
    // like entries.
    if (reports_unknown_option(output))
        return std::unexpected(
            UserError::make("apps.unsupportedVersion").with_detail(tail_of(output)));

    auto entries = parse_app_list(output);
    if (!entries.empty() || (success && output.find("List of apps:") != std::string::npos)) {
        logger::info(kScope, fmt::format("列出应用：{} 个（设备「{}」，连接标识 {}）",
                                         entries.size(), alias, connection_id));
        return entries;
    }
    std::string tail = tail_of(output);
    return std::unexpected(list_failed(tail.empty() ? std::string("未读取到应用列表") : tail));
}

std::expected<std::vector<AppEntry>, UserError> list_device_apps(const app::AppHandle& handle,
                                                                 const std::string& device_id) {
    auto state = handle.state();
    // Without a registered state there are no saved devices.
    if (!state) return std::unexpected(UserError::make("session.deviceNotFound"));

    auto up = handle.upcalls();
    auto device = up->find_device(*state, device_id);
    if (!device) return std::unexpected(device.error());

    std::string connection_id;
    // A running session has a link that works: list through it, whatever the status says.
    if (auto running = up->active_records(*state, device_id); !running.empty()) {
        connection_id = running.front().connection_id;
    } else {
        connection_id = device->connection_id();
        if (connection_id.empty())
            return std::unexpected(UserError::make("session.connectionUnknown"));

        auto relink = [&]() -> std::expected<void, UserError> {
            auto linked = up->ensure_wireless_link(handle, *device);
            if (!linked)
                return std::unexpected(
                    UserError::make("session.linkFailed").with_detail(linked.error()));
            connection_id = *linked;  // may carry a newly resolved port
            return {};
        };

        auto status = device::status_of_device(handle, device_id);
        if (!status) return std::unexpected(UserError::make("session.deviceNotFound"));
        if (*status == device::kStatusConnected) {
            // go on
        } else if (*status == device::kStatusIdle) {
            // The page's status may be stale: ask adb again before starting scrcpy.
            auto live = device::live_devices(handle);
            if (!live) {
                logger::warn(kScope,
                             fmt::format("读取应用列表前复核「{}」失败：{}（沿用界面状态继续）",
                                         device->alias, live.error()));
            } else if (!live->contains(connection_id) && device->kind == "wifi") {
                if (auto r = relink(); !r) return std::unexpected(r.error());
            }
            // A USB device adb does not list now is tried anyway: scrcpy's output decides.
        } else if (*status == device::kStatusOffline) {
            if (device->kind != "wifi")
                return std::unexpected(UserError::make("session.deviceOffline"));
            if (auto r = relink(); !r) return std::unexpected(r.error());
        } else {
            return std::unexpected(UserError::make("session.deviceOffline"));
        }
    }

    auto dir = environment_dir(handle);
    if (!dir) return std::unexpected(dir.error());
    return run_list_apps(*dir, connection_id, device->alias);
}

}  // namespace apps

namespace device {

app::CommandResult cmd_list_device_apps(const app::AppHandle& h, const std::string& device_id) {
    auto r = download::run_blocking(
        [h, device_id]() -> std::expected<nlohmann::ordered_json, ui_message::UserError> {
            auto entries = apps::list_device_apps(h, device_id);
            if (!entries) return std::unexpected(entries.error());
            return apps::to_json(*entries);
        });
    if (!r) return std::unexpected(r.error());
    return *r;
}

}  // namespace device
