// The persistent adb shells. Each started shell owns its child handle, the write end of its
// standard input (non-blocking, so a shell that stopped reading costs a bounded wait) and one
// drain thread that reads its standard output and error for as long as they are open. Stopping a
// shell always kills it through its own handle, reaps it and joins the drain; no thread of a shell
// is ever detached.
#include "context/shell_pool.hpp"

#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "runtime/child_process.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

namespace controller {

using ui_message::UserError;

namespace {

// How long a killed shell gets to be reaped before it is left behind (SIGKILL cannot be refused;
// only a process stuck in the kernel takes longer).
constexpr auto kReapBound = std::chrono::seconds(3);

std::string os_error(int err) {
    return std::strerror(err);
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

UserError action_failed(std::string detail) {
    return UserError::make("controller.actionFailed").with_detail(std::move(detail));
}

// Blocks SIGPIPE on the calling thread for one write, so a write into a pipe whose reader is gone
// fails with EPIPE instead of raising the signal; a SIGPIPE that write caused is taken back out
// of the thread's pending set before the old mask returns.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeGuard() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

    // After an EPIPE: discards the SIGPIPE the write raised (one that was pending before is left).
    void swallow() {
        if (was_pending_) return;
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }

  private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool was_pending_ = false;
};

int poll_ms(std::chrono::steady_clock::duration left) {
    // Rounded up, so a wait never ends just before the deadline and spins.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(ms, 0, 60'000));
}

std::expected<void, std::string> write_within(int fd, std::string_view bytes,
                                              std::chrono::milliseconds timeout) {
    SigpipeGuard guard;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return std::unexpected(std::string("写入未能取走任何字节"));
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return std::unexpected(fmt::format("{} ms 内未能写完（已写入 {} / {} 字节）",
                                                   timeout.count(), done, bytes.size()));
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, poll_ms(left)) < 0 && errno != EINTR)
                return std::unexpected(os_error(errno));
            // Writable, hung up or failed: the next write tells which.
            continue;
        }
        if (err == EPIPE) guard.swallow();
        return std::unexpected(os_error(err));
    }
    return {};
}

// One running adb shell. Its destructor stops it.
struct Shell {
    runtime::ChildProcess child;
    std::thread drain;
    // A byte written here ends the drain. Both ends stay open until the drain is joined, so the
    // write never meets a closed pipe.
    int stop_read = -1;
    int stop_write = -1;

    Shell() = default;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    ~Shell() { stop(); }

    void stop() {
        if (child.pid() > 0 && !child.reaped()) {
            (void)child.kill(SIGKILL);
            (void)child.wait_for(kReapBound);
        }
        child.close_stdin();
        // The drain normally ends by itself once the killed shell's outputs close; a descendant
        // that inherited them may keep them open, so it is told to stop after one last read.
        if (stop_write >= 0) {
            const char byte = 1;
            while (::write(stop_write, &byte, 1) < 0 && errno == EINTR) {
            }
        }
        if (drain.joinable()) drain.join();
        close_fd(stop_write);
        close_fd(stop_read);
    }
};

// Reads one piece of a readable stream into `out` (cleared first); false once it has ended.
bool read_piece(runtime::PipeReader& pipe, std::string& out) {
    out.clear();
    if (!pipe.open()) return false;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(pipe.fd(), buf, sizeof buf);
        if (n > 0) {
            out.assign(buf, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // The end of the output, or a read error, which ends it the same way.
        pipe.close();
        return false;
    }
}

// The drain of one shell: standard output is read and dropped, standard error is kept (capped)
// and logged once both have ended or the shell was stopped. One piece per stream per wake-up, so
// a stop request is seen even while a stream never runs dry.
void drain_shell(runtime::PipeReader out, runtime::PipeReader err, int stop_read) {
    ShellErrorOutput collected;
    std::string piece;
    bool stopping = false;
    while (!stopping && (out.open() || err.open())) {
        pollfd fds[3];
        nfds_t n = 0;
        fds[n++] = {stop_read, POLLIN, 0};
        const int out_at = out.open() ? static_cast<int>(n) : -1;
        if (out.open()) fds[n++] = {out.fd(), POLLIN, 0};
        const int err_at = err.open() ? static_cast<int>(n) : -1;
        if (err.open()) fds[n++] = {err.fd(), POLLIN, 0};
        if (::poll(fds, n, -1) < 0) {
            // Only a shortage of kernel memory gets here; giving up would leave the shell's
            // pipes to fill and stall it, so the drain waits a moment and goes on.
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        stopping = fds[0].revents != 0;
        if (out_at >= 0 && fds[out_at].revents != 0) read_piece(out, piece);
        if (err_at >= 0 && fds[err_at].revents != 0 && read_piece(err, piece)) collected.add(piece);
    }
    // Stopped: the shell is reaped by now, so what its error output still holds is all it wrote
    // (at most a pipe's worth; a descendant still writing is cut off there).
    for (int i = 0; stopping && i < 16 && read_piece(err, piece) && !piece.empty(); ++i)
        collected.add(piece);
    if (auto line = collected.log_text())
        logger::warn("controller", fmt::format("adb shell：{}", *line));
}

}  // namespace

void ShellErrorOutput::add(std::string_view piece) {
    const std::size_t room = kShellErrorCap - std::min(kShellErrorCap, kept_.size());
    if (piece.size() > room) truncated_ = true;
    kept_.append(piece.substr(0, room));
}

std::optional<std::string> ShellErrorOutput::log_text() const {
    std::string_view text = kept_;
    if (truncated_ && !text::is_valid_utf8(text)) {
        // The cap may have cut the last character in two; without that broken tail the text
        // counts as what the shell wrote.
        for (std::size_t cut = 1; cut <= 3 && cut < text.size(); ++cut) {
            if (text::is_valid_utf8(text.substr(0, text.size() - cut))) {
                text = text.substr(0, text.size() - cut);
                break;
            }
        }
    }
    if (!text::is_valid_utf8(text)) return std::nullopt;
    auto trimmed = text::trimmed(text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// One connection's shell behind its own lock.
struct ShellSlot {
    std::mutex mu;
    std::unique_ptr<Shell> shell;
    // Set once the slot was taken out of the pool; no shell is started in it after that.
    bool retired = false;
    // Whether `shell` is set, readable under the pool's map lock alone.
    std::atomic<bool> holds_shell{false};

    void set_shell(std::unique_ptr<Shell> s) {
        shell = std::move(s);
        holds_shell.store(shell != nullptr);
    }
};

struct ShellPool::Lease::Impl {
    std::shared_ptr<ShellSlot> slot;
    std::unique_lock<std::mutex> lock;
};

ShellPool::Lease::Lease(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ShellPool::Lease::Lease(Lease&&) noexcept = default;
ShellPool::Lease& ShellPool::Lease::operator=(Lease&&) noexcept = default;
ShellPool::Lease::~Lease() = default;

std::expected<void, std::string> ShellPool::Lease::write_all(std::string_view bytes,
                                                             std::chrono::milliseconds timeout) {
    if (!impl_ || !impl_->slot->shell || impl_->slot->shell->child.stdin_fd() < 0)
        return std::unexpected(std::string("常驻 adb shell 不可用"));
    return write_within(impl_->slot->shell->child.stdin_fd(), bytes, timeout);
}

void ShellPool::Lease::discard() {
    if (impl_) impl_->slot->set_shell(nullptr);
}

int ShellPool::Lease::pid() const {
    return impl_ && impl_->slot->shell ? impl_->slot->shell->child.pid() : -1;
}

ShellPool::ShellPool() = default;

ShellPool::~ShellPool() {
    remove_all();
}

namespace {

std::expected<std::unique_ptr<Shell>, UserError> start_shell(const std::string& connection_id,
                                                             const std::filesystem::path& dir) {
    runtime::SpawnOptions o;
    o.program = (dir / "adb").string();
    o.args = {"-s", connection_id, "shell"};
    o.stdin_stream = runtime::Stdio::pipe();
    o.stdout_stream = runtime::Stdio::pipe();
    o.stderr_stream = runtime::Stdio::pipe();
    auto child = runtime::ChildProcess::spawn(o);
    if (!child)
        return std::unexpected(
            action_failed(fmt::format("启动常驻 adb shell 失败：{}", child.error())));

    auto shell = std::make_unique<Shell>();
    shell->child = std::move(*child);
    // From here on a failure returns through `shell`, whose destructor kills and reaps the child.
    const int in = shell->child.stdin_fd();
    if (in < 0 || ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK) != 0)
        return std::unexpected(action_failed("无法取得 adb shell 的输入管道"));

    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0)
        return std::unexpected(
            action_failed(fmt::format("启动常驻 adb shell 失败：pipe: {}", os_error(errno))));
    shell->stop_read = stop[0];
    shell->stop_write = stop[1];
    try {
        shell->drain =
            std::thread([out = std::move(shell->child.out()), err = std::move(shell->child.err()),
                         stop_read = stop[0]]() mutable {
                pthread_setname_np(pthread_self(), "pw-shell-drain");
                drain_shell(std::move(out), std::move(err), stop_read);
            });
    } catch (const std::exception& e) {
        return std::unexpected(action_failed(fmt::format("启动常驻 adb shell 失败：{}", e.what())));
    }
    return shell;
}

}  // namespace

std::expected<ShellPool::Lease, UserError> ShellPool::ensure(
    const std::string& connection_id, const std::filesystem::path& scrcpy_dir) {
    std::shared_ptr<ShellSlot> slot;
    {
        std::lock_guard lk(mu_);
        auto& entry = slots_[connection_id];
        if (!entry) entry = std::make_shared<ShellSlot>();
        slot = entry;
    }
    auto impl = std::make_unique<Lease::Impl>();
    impl->slot = slot;
    impl->lock = std::unique_lock(slot->mu);
    // Taken out of the pool while this call waited: starting a shell here would leave a child
    // that no prune and no exit ever reaches.
    if (slot->retired) return std::unexpected(action_failed("常驻 adb shell 不可用"));
    if (slot->shell && !slot->shell->child.try_wait()) return Lease(std::move(impl));
    // Ended (or its state could not be read): stopped and reaped before the new one starts.
    slot->set_shell(nullptr);
    auto shell = start_shell(connection_id, scrcpy_dir);
    if (!shell) return std::unexpected(std::move(shell.error()));
    slot->set_shell(std::move(*shell));
    return Lease(std::move(impl));
}

std::vector<std::shared_ptr<ShellSlot>> ShellPool::take_if(
    const std::function<bool(const std::string&)>& pred) {
    std::vector<std::shared_ptr<ShellSlot>> out;
    std::lock_guard lk(mu_);
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (pred(it->first)) {
            out.push_back(std::move(it->second));
            it = slots_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

namespace {

void retire(const std::vector<std::shared_ptr<ShellSlot>>& slots) {
    for (const auto& slot : slots) {
        std::lock_guard lk(slot->mu);
        slot->retired = true;
        slot->set_shell(nullptr);
    }
}

}  // namespace

void ShellPool::remove(const std::string& connection_id) {
    retire(take_if([&](const std::string& id) { return id == connection_id; }));
}

void ShellPool::retain_connections(const std::set<std::string>& in_use) {
    retire(take_if([&](const std::string& id) { return !in_use.contains(id); }));
}

void ShellPool::remove_all() {
    retire(take_if([](const std::string&) { return true; }));
}

std::vector<std::string> ShellPool::connection_ids() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& [id, slot] : slots_)
        if (slot->holds_shell.load()) out.push_back(id);
    return out;
}

}  // namespace controller
