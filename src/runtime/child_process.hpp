#pragma once
// Child processes: spawned from an argv vector (never through a shell), optionally in their own
// process group so a deadline can take down everything they started. Output arrives on
// non-blocking pipes, a file, or /dev/null.
//
// Threading: one ChildProcess is used by one thread at a time (the runner's or the session's);
// it holds no locks.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace runtime {

// Where a child's standard stream goes.
struct Stdio {
    enum class Kind { Inherit, Null, Pipe, File };
    Kind kind = Kind::Null;
    std::filesystem::path path;  // Kind::File only: created or truncated (append when `append`)
    bool append = false;

    static Stdio inherit() { return {Kind::Inherit, {}, false}; }
    static Stdio null() { return {Kind::Null, {}, false}; }
    static Stdio pipe() { return {Kind::Pipe, {}, false}; }
    static Stdio file(std::filesystem::path p, bool append = false) {
        return {Kind::File, std::move(p), append};
    }
};

struct SpawnOptions {
    // A path (absolute, or relative to `cwd` when set) or a bare name looked up in this
    // process's PATH.
    std::string program;
    // argv[1..]; argv[0] is `program`.
    std::vector<std::string> args;
    std::optional<std::filesystem::path> cwd;
    // Changes to this process's environment: a value sets the variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    Stdio stdin_stream = Stdio::null();
    Stdio stdout_stream = Stdio::null();
    Stdio stderr_stream = Stdio::null();
    // Puts the child at the head of a new process group (pgid == pid), so kill_group reaches
    // its descendants too.
    bool own_process_group = false;
};

// The read end of a pipe from a child, non-blocking.
class PipeReader {
  public:
    enum class Status { Data, WouldBlock, Eof };

    PipeReader() = default;
    explicit PipeReader(int fd) : fd_(fd) {}
    ~PipeReader();
    PipeReader(PipeReader&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    PipeReader& operator=(PipeReader&& o) noexcept;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Appends whatever is available now to `out`. Data when something was read, WouldBlock when
    // the pipe is open but empty, Eof once every writer has closed it (the fd is then closed).
    Status read_available(std::string& out);
    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

  private:
    int fd_ = -1;
};

class ChildProcess {
  public:
    // Starts the child. The error text names the program and the OS cause.
    static std::expected<ChildProcess, std::string> spawn(const SpawnOptions& opts);

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& o) noexcept;
    ChildProcess& operator=(ChildProcess&& o) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool has_own_group() const { return own_group_; }

    // Reaps the child if it has ended: its exit code, or -1 when a signal ended it (see
    // term_signal()); nullopt while it runs. Once reaped, the same answer is returned again.
    std::optional<int> try_wait();
    // Blocks until the child ends; same value as try_wait.
    int wait();
    // Waits up to `timeout` for the child to end (polls; for short waits after a kill).
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // The signal that ended the child, once reaped and only when a signal ended it.
    std::optional<int> term_signal() const { return signal_; }
    // True when the signal that ended the child also wrote a core file.
    bool core_dumped() const { return core_dumped_; }
    bool reaped() const { return exit_.has_value(); }
    // The OS text of a failed wait (for example "No child processes" when someone else reaped
    // the child or SIGCHLD is ignored). The child then counts as ended with -1 and its real
    // status is lost.
    const std::optional<std::string>& wait_error() const { return wait_error_; }

    // Sends `sig` to the child. False once the child is reaped (its pid may belong to someone
    // else by then) or when the OS refuses.
    bool kill(int sig);
    // Sends `sig` to the child's whole process group. Only for a child spawned with
    // own_process_group; still allowed after the leader is reaped, because descendants may
    // hold the group alive. False when there is no such group (left).
    bool kill_group(int sig);

    PipeReader& out() { return out_; }
    PipeReader& err() { return err_; }
    // Write end of the child's stdin when Stdio::pipe() was asked for; -1 otherwise.
    int stdin_fd() const { return in_fd_; }
    void close_stdin();

    // Waits up to `timeout` until one of the open pipes has data or closes, then reads every
    // open pipe into the two buffers. Returns false when no pipe is open any more.
    bool pump(std::chrono::milliseconds timeout, std::string& out, std::string& err);

  private:
    void record_status(int status);

    pid_t pid_ = -1;
    bool own_group_ = false;
    std::optional<int> exit_;
    std::optional<int> signal_;
    bool core_dumped_ = false;
    std::optional<std::string> wait_error_;
    PipeReader out_;
    PipeReader err_;
    int in_fd_ = -1;
};

// "SIGKILL", "SIGTERM", ... for the usual signals; "SIG<n>" otherwise.
std::string signal_name(int sig);

}  // namespace runtime
