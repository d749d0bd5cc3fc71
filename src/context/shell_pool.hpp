#pragma once
// The persistent adb shells, one per device connection (`AppState.shells`), kept so that a key
// press is one short write into an open pipe. The pool locks itself: its map lock is held only to
// find, add or take out an entry; each connection's shell has a lock of its own, held for one
// action on that shell (start, write, kill), so a slow device never stalls the others or a
// reconcile that prunes the pool.
#include "foundation/ui_message.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace controller {

struct ShellSlot;

// The error output a shell's drain keeps: the first 64 KiB; the rest is read and dropped.
inline constexpr std::size_t kShellErrorCap = 64 * 1024;

class ShellErrorOutput {
  public:
    void add(std::string_view piece);
    // The text logged when the shell ends ("adb shell：{}"): the kept bytes with white space
    // trimmed from both ends, when they are valid UTF-8 and not blank; none otherwise. A
    // character that the cap cut in two does not make the text invalid.
    std::optional<std::string> log_text() const;

  private:
    std::string kept_;
    bool truncated_ = false;
};

class ShellPool {
  public:
    // One connection's shell, held for one action. While a lease lives, no other action on that
    // connection's shell runs.
    class Lease {
      public:
        Lease(Lease&&) noexcept;
        Lease& operator=(Lease&&) noexcept;
        ~Lease();

        // Writes all of `bytes` into the shell's standard input within `timeout`, never blocking
        // past it: a shell that stopped reading (a full pipe) is a time-out, not a hang. The error
        // is the system's text of the failed write ("Broken pipe" once the shell has ended), or a
        // text of its own for a time-out, a write that took no byte, or a lease without a shell.
        // A broken pipe never raises SIGPIPE in the program, whatever its disposition.
        std::expected<void, std::string> write_all(std::string_view bytes,
                                                   std::chrono::milliseconds timeout);
        // Kills the shell through its own child handle, reaps it, joins its drain and forgets it;
        // the connection keeps its slot, empty, and the next `ensure` starts a new shell.
        void discard();
        // The shell's process id; -1 once discarded.
        int pid() const;

      private:
        friend class ShellPool;
        struct Impl;
        explicit Lease(std::unique_ptr<Impl> impl);
        std::unique_ptr<Impl> impl_;
    };

    ShellPool();
    // Removes every shell.
    ~ShellPool();
    ShellPool(const ShellPool&) = delete;
    ShellPool& operator=(const ShellPool&) = delete;

    // The live shell of the connection: the pooled one while its process runs, else a new
    // `{folder}/adb -s {connection} shell` with its three streams on pipes; a drain thread of the
    // shell reads its output for as long as it is open and logs its error output when it ends.
    // Fails with "controller.actionFailed" and the detail "启动常驻 adb shell 失败：{}" (the
    // start failed), "无法取得 adb shell 的输入管道" (no usable standard input), or
    // "常驻 adb shell 不可用" (the connection's shell was removed while this call waited for it;
    // no shell is started for a removed connection).
    std::expected<Lease, ui_message::UserError> ensure(const std::string& connection_id,
                                                       const std::filesystem::path& scrcpy_dir);
    // Kills and forgets the connection's shell; nothing happens when there is none. Returns once
    // the shell is reaped and its drain has ended (waiting for an action on it to finish first).
    void remove(const std::string& connection_id);
    // Removes every shell whose connection is not in `in_use`.
    void retain_connections(const std::set<std::string>& in_use);
    // Removes every shell (the exit path).
    void remove_all();
    // The connections whose slot holds a shell (started; its process may have ended since).
    std::vector<std::string> connection_ids() const;

  private:
    std::vector<std::shared_ptr<ShellSlot>> take_if(
        const std::function<bool(const std::string&)>& pred);

    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<ShellSlot>> slots_;
};

}  // namespace controller
