#pragma once
// The persistent adb shells, one per device connection (`AppState.shells`), kept so that a key
// press is one short write into an open pipe. The pool locks itself: its map lock is held only to
// find, add or take out an entry; each connection's shell has a lock of its own, held for one
// action on that shell (start, write, kill), so a slow device never stalls the others or a
// reconcile that prunes the pool.
#include "foundation/ui_message.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace controller {

struct ShellSlot;

class ShellPool {
  public:
    // One connection's shell, held for one action. While a lease lives, no other action on that
    // connection's shell runs.
    class Lease {
      public:
        Lease(Lease&&) noexcept;
        Lease& operator=(Lease&&) noexcept;
        ~Lease();

        // Writes all of `bytes` into the shell's standard input within `timeout`. The error is
        // the system's text of the failed write (or of the time-out).
        std::expected<void, std::string> write_all(std::string_view bytes,
                                                   std::chrono::milliseconds timeout);
        // Kills and forgets the shell (the connection keeps its slot, empty).
        void discard();
        // The shell's process id.
        int pid() const;

      private:
        friend class ShellPool;
        struct Impl;
        explicit Lease(std::unique_ptr<Impl> impl);
        std::unique_ptr<Impl> impl_;
    };

    ShellPool();
    ~ShellPool();
    ShellPool(const ShellPool&) = delete;
    ShellPool& operator=(const ShellPool&) = delete;

    // The live shell of the connection: the pooled one while its process runs, else a new
    // `{folder}/adb -s {connection} shell`. Fails with "controller.actionFailed".
    std::expected<Lease, ui_message::UserError> ensure(const std::string& connection_id,
                                                       const std::filesystem::path& scrcpy_dir);
    // Kills and forgets the connection's shell; nothing happens when there is none.
    void remove(const std::string& connection_id);
    // Removes every shell whose connection is not in `in_use`.
    void retain_connections(const std::set<std::string>& in_use);
    // Removes every shell (the exit path).
    void remove_all();
    std::vector<std::string> connection_ids() const;

  private:
    std::vector<std::shared_ptr<ShellSlot>> take_if(
        const std::function<bool(const std::string&)>& pred);

    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<ShellSlot>> slots_;
};

}  // namespace controller
