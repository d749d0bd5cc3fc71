#include "app/instance.hpp"
#include "foundation/text.hpp"

#include "app/lifecycle.hpp"
#include "app/presentation.hpp"
#include "app/timing.hpp"
#include "app/tray.hpp"
#include "context/args.hpp"
#include "foundation/logger.hpp"
#include "runtime/thread_group.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <limits>
#include <system_error>
#include <thread>

#include <sys/types.h>

namespace instance {

std::atomic<bool> EXITING{false};

namespace {

// A plain decimal unsigned 32-bit number with an optional leading "+".
std::optional<std::uint32_t> parse_u32(const std::string& text) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::uint32_t max_pid() {
    // Linux's largest possible value (PID_MAX_LIMIT on 64-bit) when the file cannot be read.
    constexpr std::uint32_t fallback = 4'194'304;
    std::ifstream in("/proc/sys/kernel/pid_max");
    std::uint64_t v = 0;
    if (in >> v && v > 0 && v <= fallback) return static_cast<std::uint32_t>(v);
    return fallback;
}

std::optional<std::uint32_t> relaunch_target(const std::vector<std::string>& args) {
    std::optional<std::uint32_t> pid;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--relaunch-after") continue;
        if (i + 1 >= args.size()) return std::nullopt;
        auto value = parse_u32(args[i + 1]);
        if (!value || *value == 0 || pid) return std::nullopt;
        // A number above the largest pid cannot name a process; values beyond INT_MAX would even
        // turn into negative pids, which address whole process groups in kill().
        if (*value > max_pid()) return std::nullopt;
        pid = value;
        ++i;
    }
    return pid;
}

bool process_alive(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;
}

std::string format_arg_list(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        out += text::debug_quote(args[i]);
    }
    return out + "]";
}

void on_second_launch(const app::AppHandle& handle, std::vector<std::string> args,
                      std::string cwd) {
    if (EXITING.load()) {
        logger::info("app", "再次启动：首个实例正在退出，忽略本次激活");
        return;
    }
    const bool started = app::lifecycle_of(handle).start_presenter(
        [handle, args = std::move(args), cwd = std::move(cwd)](std::stop_token stop) {
            run_second_launch_presenter(handle, args, cwd, stop);
        });
    if (!started) logger::warn("app", "再次启动：无法启动呈现线程");
}

void run_second_launch_presenter(const app::AppHandle& handle, const std::vector<std::string>& args,
                                 const std::string& cwd, const std::stop_token& stop) {
    const app::Timing t = app::timing();
    auto& shell = handle.shell();

    bool found = false;
    for (int attempt = 0; attempt < t.presenter_window_lookups; ++attempt) {
        if (EXITING.load()) return;
        if (shell.has_window("main")) {
            found = true;
            break;
        }
        if (!runtime::sleep_for(stop, t.presenter_window_interval)) return;
    }
    if (!found) {
        logger::warn("app", "再次启动：未找到主窗口，无法呈现");
        return;
    }

    for (int check = 0; check < t.presenter_log_checks; ++check) {
        if ((logger::SINK.get() != nullptr)) break;
        if (!runtime::sleep_for(stop, t.presenter_log_interval)) return;
    }

    logger::info("app",
                 fmt::format("再次启动：启动参数 {}，工作目录 {}", format_arg_list(args), cwd));
    if (EXITING.load()) return;

    if (tray::USER_HIDDEN.load()) {
        logger::info("app", "再次启动：主窗口已收进托盘，立即呈现");
    } else {
        auto answer = shell.is_visible("main");
        bool visible = answer && *answer;
        if (!visible) logger::info("app", "再次启动：主窗口尚未显示，等界面就绪后再呈现");
        // The flag is read at every poll, the first one included, also when the window is
        // already visible: a quit that began meanwhile wins over the presentation.
        for (int polls = 0;; ++polls) {
            const bool exiting = EXITING.load();
            if (exiting) return;
            if (visible || polls >= t.presenter_visible_polls) break;
            if (!runtime::sleep_for(stop, t.presenter_visible_interval)) return;
            auto v = shell.is_visible("main");
            visible = v && *v;
        }
    }

    const std::string reason = "再次启动";
    if (auto r = app::present_main_window(handle, reason); !r)
        logger::warn("app", fmt::format("{}：呈现主窗口失败：{}", reason, r.error()));
}

}  // namespace instance
