#include "session/launch.hpp"

#include "context/config_update.hpp"
#include "context/scrcpy_args.hpp"
#include "context/tool_folder.hpp"
#include "device/runner.hpp"
#include "device/status.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "runtime/child_process.hpp"
#include "session/arrangement.hpp"
#include "session/controller/reconcile.hpp"
#include "session/output.hpp"
#include "session/registry.hpp"
#include "session/relink.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>

namespace session {

namespace {

using ui_message::UserError;

constexpr unsigned kProbeSeconds = 10;

// One launch at a time per device. The map only grows by the saved devices' ids.
std::mutex& launch_lock(const std::string& device_id) {
    static std::mutex mu;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lk(mu);
    auto& slot = locks[device_id];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

bool is_flag_element(const std::string& element, std::string_view flag) {
    return element == flag || (element.size() > flag.size() && element.starts_with(flag) &&
                               element[flag.size()] == '=');
}

std::uint64_t now_ms() {
    const auto d = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

UserError not_ready(std::string detail) {
    return UserError::make("session.environmentNotReady").with_detail(std::move(detail));
}

// Step 6: the connection id this launch uses, after the status checks and any re-link.
std::expected<std::string, UserError> decide_connection(
    const app::AppHandle& handle, const config::Device& device, std::string connection_id,
    bool allow_extra, const std::optional<SessionRecord>& running) {
    auto relink = [&]() -> std::expected<std::string, UserError> {
        auto linked = ensure_wireless_link(handle, device);
        if (!linked)
            return std::unexpected(
                UserError::make("session.linkFailed").with_detail(linked.error()));
        return *linked;
    };
    const auto status = device::status_of_device(handle, device.id);
    if (!status) return std::unexpected(UserError::make("session.deviceNotFound"));
    if (*status == device::kStatusIdle) {
        bool stale = false;
        if (auto live = device::live_devices(handle); live) {
            stale = !live->contains(connection_id);
        } else {
            logger::warn("device", fmt::format("连接前复核「{}」失败：{}（沿用界面状态继续）",
                                               device.alias, live.error()));
        }
        if (stale && device.kind == "wifi") return relink();
        return connection_id;
    }
    if (*status == device::kStatusConnected) {
        if (!allow_extra) return std::unexpected(UserError::make("session.alreadyRunning"));
        if (running) return running->connection_id;
        return connection_id;
    }
    if (*status == device::kStatusOffline && device.kind == "wifi") return relink();
    return std::unexpected(UserError::make("session.deviceOffline"));
}

// Step 18: the device's lastSessionStartedAt through the update pattern; the error text.
std::optional<std::string> save_start_time(const app::AppHandle& handle,
                                           const std::string& device_id, std::uint64_t started_at) {
    auto saved = config::mutate_and_persist(
        handle, [&](config::AppConfig& copy) -> std::expected<void, UserError> {
            for (auto& d : copy.devices) {
                if (d.id != device_id) continue;
                d.lastSessionStartedAt = started_at;
                return {};
            }
            return std::unexpected(UserError::from("设备记录已不存在"));
        });
    if (saved) return std::nullopt;
    return saved.error().detail.value_or(saved.error().code);
}

}  // namespace

std::optional<std::string> query_shell(const std::filesystem::path& adb,
                                       const std::string& connection_id,
                                       const std::string& command) {
    auto out =
        device::run_captured(adb.string(), {"-s", connection_id, "shell", command}, kProbeSeconds);
    if (!out) return std::nullopt;
    return *out;
}

bool trim_extra_window(std::vector<std::string>& args) {
    const auto before = args.size();
    std::erase_if(args, [](const std::string& a) {
        return is_flag_element(a, "--turn-screen-off") ||
               is_flag_element(a, "--power-off-on-close");
    });
    std::erase_if(args, [](const std::string& a) { return is_flag_element(a, "--stay-awake"); });
    return args.size() != before;
}

bool sdk_at_least_34(std::string_view answer) {
    const auto t = text::trim(answer);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    return !t.empty() && ec == std::errc{} && end == t.data() + t.size() && n >= 34;
}

std::expected<StartOutcome, UserError> start_session(const app::AppHandle& handle,
                                                     const config::Device& device,
                                                     std::vector<std::string> args,
                                                     bool allow_extra) {
    auto state = handle.state();
    if (!state) return std::unexpected(UserError::make("session.deviceNotFound"));
    std::lock_guard one_launch(launch_lock(device.id));

    // 1-2. The folder and its two programs.
    auto dir = scrcpy::scrcpy_dir(handle);
    if (!dir) return std::unexpected(not_ready(dir.error()));
    if (auto missing = assets::missing_bins(*dir); !missing.empty()) {
        std::string names;
        for (const auto& m : missing) names += (names.empty() ? "" : "、") + m;
        return std::unexpected(not_ready(names));
    }

    // 3-4. The connection id and the running-session rule.
    std::string connection_id = device.connection_id();
    if (connection_id.empty()) return std::unexpected(UserError::make("session.connectionUnknown"));
    const auto running = active_record(*state, device.id);
    if (running && !allow_extra) return std::unexpected(UserError::make("session.alreadyRunning"));
    const bool extra_window = allow_extra && running.has_value();

    // 5-6. Virtual display, then the status checks.
    const bool virtual_display = mirrors_virtual_display(args);
    auto decided = decide_connection(handle, device, connection_id, allow_extra, running);
    if (!decided) return std::unexpected(decided.error());
    connection_id = std::move(*decided);

    // 7-8. adb, and the SDK level of a virtual-display launch.
    const auto adb = *dir / "adb";
    bool sdk34 = false;
    if (virtual_display)
        if (auto sdk = query_shell(adb, connection_id, "getprop ro.build.version.sdk"))
            sdk34 = sdk_at_least_34(*sdk);

    // 9. Extra windows leave the device's power switches to the first session.
    const bool trimmed = extra_window && trim_extra_window(args);

    // 10. Virtual-display adjustments.
    bool keep_active = false, woken = false, ime = false;
    if (virtual_display) {
        if (!sdk34) {
            if (!scrcpy::has_flag(args, "--keep-active")) {
                args.emplace_back("--keep-active");
                keep_active = true;
            }
            auto awake = query_shell(adb, connection_id, "dumpsys power | grep -m1 mWakefulness=");
            if (!awake || awake->find("mWakefulness=Awake") == std::string::npos)
                woken =
                    device::run_captured(adb.string(),
                                         {"-s", connection_id, "shell", "input", "keyevent", "224"},
                                         kProbeSeconds)
                        .has_value();
        }
        if (!scrcpy::has_flag(args, "--display-ime-policy")) {
            args.emplace_back("--display-ime-policy=local");
            ime = true;
        }
    }

    // 11-12. The window's place and the command line.
    const Placement place = arrange_window(handle, adb, connection_id, args);
    std::vector<std::string> argv{"-s", connection_id};
    argv.insert(argv.end(), args.begin(), args.end());
    if (place.arranged && place.window_x && place.window_y) {
        argv.push_back(fmt::format("--window-x={}", *place.window_x));
        argv.push_back(fmt::format("--window-y={}", *place.window_y));
    }
    std::string command = "scrcpy";
    for (const auto& a : argv) command += " " + a;

    // 13. The child.
    runtime::SpawnOptions opts;
    opts.program = (*dir / "scrcpy").string();
    opts.args = argv;
    opts.cwd = *dir;
    opts.env.emplace_back("ADB", adb.string());
    if (auto path = device::tool_path(*dir)) opts.env.emplace_back("PATH", *path);
    opts.stdin_stream = runtime::Stdio::null();
    opts.stdout_stream = runtime::Stdio::pipe();
    opts.stderr_stream = runtime::Stdio::pipe();
    auto spawned = runtime::ChildProcess::spawn(opts);
    if (!spawned)
        return std::unexpected(
            UserError::make("session.startFailed")
                .with_detail(fmt::format("启动 scrcpy 失败：{}", spawned.error())));
    auto child = std::make_shared<runtime::ChildProcess>(std::move(*spawned));

    // 14-15. The record, with the reader that drains the output into its ring.
    SessionRecord record;
    record.started_at = now_ms();
    record.pid = static_cast<std::uint32_t>(child->pid());
    record.id = fmt::format("{}#{}@{}", device.id, record.pid, record.started_at);
    record.device_id = device.id;
    record.alias = device.alias;
    record.connection_id = connection_id;
    record.args = args;
    record.command = command;
    record.slot = place.slot;
    record.window_x = place.window_x;
    record.window_y = place.window_y;
    record.arranged = place.arranged;
    record.slot_reused = place.slot_reused;
    record.arrange_skip = place.skip;
    record.child->process = child;
    auto reader =
        start_output_reader(*record.child, std::move(child->out()), std::move(child->err()),
                            record.log, log_source(device.alias));
    if (!reader) {
        // No child may run untracked: without its reader it is stopped before anything records it.
        (void)child->kill(SIGKILL);
        (void)child->wait();
        return std::unexpected(
            UserError::make("session.startFailed")
                .with_detail(fmt::format("启动 scrcpy 输出读取失败：{}", reader.error())));
    }

    // 16. The launch lines.
    push_log_at(record, LogLevel::Info,
                fmt::format("[会话启动] pid={} 命令：{}", record.pid, command));
    if (trimmed)
        push_log_at(record, LogLevel::Info,
                    "[会话启动] 额外窗口已去除设备电源开关与 --stay-awake（由首条会话持有）");
    if (woken)
        push_log_at(record, LogLevel::Info,
                    "[会话启动] Android 13 及以下在息屏时无法向虚拟显示器投递输入，已先唤醒手机屏");
    if (keep_active)
        push_log_at(record, LogLevel::Info,
                    "[会话启动] Android 13 及以下虚拟显示器会话已补 "
                    "--keep-active：降低手机屏自动睡眠后鼠标 / "
                    "触摸失效的概率");
    if (ime)
        push_log_at(
            record, LogLevel::Info,
            "[会话启动] 虚拟显示器会话已补 --display-ime-policy=local：屏幕键盘显示在输入所在窗口");
    if (auto line = placement_line(place))
        push_log_at(record, line->warn ? LogLevel::Warn : LogLevel::Info, line->text);

    // 17-18. The registry, then (after its lock) the last start time.
    const std::uint64_t started_at = record.started_at;
    insert_record(*state, std::move(record));
    StartOutcome outcome;
    outcome.degraded = place.slot_reused;
    if (auto failure = save_start_time(handle, device.id, started_at)) {
        logger::warn("session", fmt::format("会话已启动，但最近启动时间未能保存（{}）：{}",
                                            device.alias, *failure));
        outcome.warning = UserError::make("session.timeSaveFailed").with_detail(*failure);
    }

    // 19-21. Status, controller, outcome.
    if (!outcome.warning) device::publish_status(handle);
    controller::request_reconcile(handle);
    return outcome;
}

}  // namespace session
