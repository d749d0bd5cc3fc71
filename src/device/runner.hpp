#pragma once
// The runner of short adb commands: a child with an argument vector (no shell), stdin from
// /dev/null, both output streams drained while it runs, and one deadline for the whole run.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace device {

// Runs `program` with `args` and waits at most `timeout_secs` seconds. Returns the whole
// standard output (not trimmed) on exit status 0. Otherwise an error text: the OS error of the
// start, the trimmed standard error, "{program} 退出码 exit status: N" / "signal: N (NAME)" when
// standard error is blank, or "探测超时（超过 N 秒）" after the child's process group was killed
// at the deadline.
std::expected<std::string, std::string> run_captured(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     unsigned timeout_secs);

// adb "connect" `target` from the scrcpy folder, 5 s. "运行环境内未找到 adb" when the folder
// has no adb (nothing is run).
std::expected<std::string, std::string> connect_link(const std::filesystem::path& scrcpy_dir,
                                                     const std::string& target);

// connect_link and adb's verdict: the target when adb says "connected to …"; otherwise adb's
// words with trailing line breaks and spaces removed, or "无法连接 {target}" when it said nothing.
// (adb reports a failed connect with exit status 0.)
std::expected<std::string, std::string> link_target(const std::filesystem::path& scrcpy_dir,
                                                    const std::string& target);

// PATH for a child of the scrcpy folder: the folder first, then every entry of this process's
// PATH, so a scrcpy that looks for adb by name finds the one beside it. None when the folder
// holds the list separator (":") and cannot be joined in: the child then keeps the inherited PATH.
std::optional<std::string> tool_path(const std::filesystem::path& scrcpy_dir);

// "exit status: N", or "signal: N (NAME)" with " (core dumped)" when a core was written.
std::string render_exit(int code, std::optional<int> signal, bool core_dumped);

}  // namespace device
