// The adb command runner. The child runs at the head of its own process group: at the deadline
// the whole group is killed, so a helper the child started cannot outlive the time-out. Both
// pipes are drained while the child runs; a child that prints more than a pipe buffer holds
// would otherwise block and end as a false time-out.
#include "device/runner.hpp"
#include "foundation/text.hpp"

#include "device/adb_client.hpp"
#include "device/timing.hpp"
#include "foundation/config_records.hpp"
#include "runtime/child_process.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include <csignal>

namespace device {

std::string render_exit(int code, std::optional<int> signal, bool core_dumped) {
    if (signal) {
        return fmt::format("signal: {} ({}){}", *signal, runtime::signal_name(*signal),
                           core_dumped ? " (core dumped)" : "");
    }
    return fmt::format("exit status: {}", code);
}

namespace {

std::expected<std::string, std::string> run_with_deadline(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          unsigned timeout_secs) {
    const Timing t = timing();
    runtime::SpawnOptions opts;
    opts.program = program;
    opts.args = args;
    opts.stdin_stream = runtime::Stdio::null();
    opts.stdout_stream = runtime::Stdio::pipe();
    opts.stderr_stream = runtime::Stdio::pipe();
    opts.own_process_group = true;
    auto spawned = runtime::ChildProcess::spawn(opts);
    if (!spawned) {
        // spawn prefixes the program; the runner's contract is the OS text alone.
        const auto& e = spawned.error();
        auto prefix = opts.program + ": ";
        return std::unexpected(e.rfind(prefix, 0) == 0 ? e.substr(prefix.size()) : e);
    }
    runtime::ChildProcess child = std::move(*spawned);

    const auto deadline = std::chrono::steady_clock::now() + t.runner_second * timeout_secs;
    std::string out, err;
    std::optional<int> code;
    for (;;) {
        code = child.try_wait();
        // The question itself failed: its text is the answer; there is nothing left to kill.
        if (child.wait_error()) return std::unexpected(*child.wait_error());
        if (code) break;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            child.kill_group(SIGKILL);
            child.kill(SIGKILL);
            child.wait();
            return std::unexpected(fmt::format("探测超时（超过 {} 秒）", timeout_secs));
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        auto step = std::min(t.runner_poll, left);
        if (!child.pump(step, out, err)) {
            // Both pipes closed: only the exit is left to wait for.
            auto pause = std::min(t.runner_poll, left);
            if (auto r = child.wait_for(pause)) {
                if (child.wait_error()) return std::unexpected(*child.wait_error());
                code = r;
                break;
            }
        }
    }
    // The child has ended; whatever it left in the pipes is read until they close. A descendant
    // that still holds them (a daemon it started) bounds this only by the deadline; it is not
    // killed, since the child itself finished in time.
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!child.pump(std::min(t.runner_poll, left), out, err)) break;
    }
    child.pump(std::chrono::milliseconds(0), out, err);  // what arrived just before the deadline

    if (*code == 0 && !child.term_signal()) return text::utf8_lossy(out);
    std::string text = text::trimmed(text::utf8_lossy(err));
    if (!text.empty()) return std::unexpected(text);
    return std::unexpected(fmt::format(
        "{} 退出码 {}", program, render_exit(*code, child.term_signal(), child.core_dumped())));
}

}  // namespace

std::expected<std::string, std::string> run_captured(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     unsigned timeout_secs) {
    return run_with_deadline(program, args, timeout_secs);
}

std::expected<std::string, std::string> connect_link(const std::filesystem::path& scrcpy_dir,
                                                     const std::string& target) {
    auto adb = scrcpy_dir / "adb";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(adb, ec))
        return std::unexpected(fmt::format("运行环境内未找到 {}", "adb"));
    return run_captured(adb.string(), {"connect", target}, 5);
}

std::optional<std::string> tool_path(const std::filesystem::path& scrcpy_dir) {
    const std::string folder = scrcpy_dir.string();
    if (folder.find(':') != std::string::npos) return std::nullopt;
    const char* inherited = std::getenv("PATH");
    if (!inherited) return folder;
    return folder + ":" + inherited;
}

std::expected<std::string, std::string> link_target(const std::filesystem::path& scrcpy_dir,
                                                    const std::string& target) {
    auto out = connect_link(scrcpy_dir, target);
    if (!out) return std::unexpected(out.error());
    if (out->find("connected to") != std::string::npos) return target;
    std::string text = *out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return std::unexpected(text.empty() ? fmt::format("无法连接 {}", target) : text);
}

}  // namespace device
