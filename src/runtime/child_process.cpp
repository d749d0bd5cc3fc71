// Child processes through posix_spawn: glibc reports a failed exec as the spawn's own error, so
// "program not found" is a spawn failure rather than an exit code 127 from a forked copy.
#include "runtime/child_process.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace runtime {

namespace {

std::string os_error(int err) {
    return std::strerror(err);
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Parent-side descriptors prepared for one spawn; whatever is left here is closed on return.
struct Fds {
    int child_in = -1, parent_in = -1;
    int child_out = -1, parent_out = -1;
    int child_err = -1, parent_err = -1;
    ~Fds() {
        for (int* fd : {&child_in, &parent_in, &child_out, &parent_out, &child_err, &parent_err})
            close_fd(*fd);
    }
};

// Opens the child's end of one stream. `for_read` is true for stdin (the child reads it).
std::expected<void, std::string> prepare(const Stdio& s, bool for_read, int& child_end,
                                         int& parent_end) {
    switch (s.kind) {
        case Stdio::Kind::Inherit:
            return {};
        case Stdio::Kind::Null:
            child_end = ::open("/dev/null", (for_read ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (child_end < 0)
                return std::unexpected(fmt::format("/dev/null: {}", os_error(errno)));
            return {};
        case Stdio::Kind::File: {
            int flags =
                for_read ? O_RDONLY : (O_WRONLY | O_CREAT | (s.append ? O_APPEND : O_TRUNC));
            child_end = ::open(s.path.c_str(), flags | O_CLOEXEC, 0644);
            if (child_end < 0)
                return std::unexpected(fmt::format("{}: {}", s.path.string(), os_error(errno)));
            return {};
        }
        case Stdio::Kind::Pipe: {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) != 0)
                return std::unexpected(fmt::format("pipe: {}", os_error(errno)));
            child_end = for_read ? p[0] : p[1];
            parent_end = for_read ? p[1] : p[0];
            if (!for_read) ::fcntl(parent_end, F_SETFL, ::fcntl(parent_end, F_GETFL) | O_NONBLOCK);
            return {};
        }
    }
    return {};
}

std::vector<std::string> build_env(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        auto key = entry.substr(0, eq);
        if (vars.emplace(key, entry.substr(eq + 1)).second) order.push_back(key);
    }
    for (const auto& [key, value] : changes) {
        if (value) {
            if (vars.insert_or_assign(key, *value).second) order.push_back(key);
        } else {
            vars.erase(key);
        }
    }
    std::vector<std::string> out;
    for (const auto& key : order) {
        auto it = vars.find(key);
        if (it != vars.end()) out.push_back(key + "=" + it->second);
    }
    return out;
}

}  // namespace

PipeReader::~PipeReader() {
    close();
}

PipeReader& PipeReader::operator=(PipeReader&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

void PipeReader::close() {
    close_fd(fd_);
}

PipeReader::Status PipeReader::read_available(std::string& out) {
    if (fd_ < 0) return Status::Eof;
    bool got = false;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            got = true;
            continue;
        }
        if (n == 0) {
            close();
            return got ? Status::Data : Status::Eof;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return got ? Status::Data : Status::WouldBlock;
        // Any other read error ends the stream the same way a close does.
        close();
        return got ? Status::Data : Status::Eof;
    }
}

std::expected<ChildProcess, std::string> ChildProcess::spawn(const SpawnOptions& opts) {
    if (opts.program.empty()) return std::unexpected(std::string("no program given"));
    Fds fds;
    if (auto r = prepare(opts.stdin_stream, true, fds.child_in, fds.parent_in); !r)
        return std::unexpected(fmt::format("{}: {}", opts.program, r.error()));
    if (auto r = prepare(opts.stdout_stream, false, fds.child_out, fds.parent_out); !r)
        return std::unexpected(fmt::format("{}: {}", opts.program, r.error()));
    if (auto r = prepare(opts.stderr_stream, false, fds.child_err, fds.parent_err); !r)
        return std::unexpected(fmt::format("{}: {}", opts.program, r.error()));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets its three standard streams and nothing else: dup2 onto 0/1/2, then every
    // other descriptor closed. Libraries in this process (Qt, Chromium) open descriptors without
    // close-on-exec (sockets, shared memory, profile files); a child must never hold them.
    if (fds.child_in >= 0) posix_spawn_file_actions_adddup2(&actions, fds.child_in, 0);
    if (fds.child_out >= 0) posix_spawn_file_actions_adddup2(&actions, fds.child_out, 1);
    if (fds.child_err >= 0) posix_spawn_file_actions_adddup2(&actions, fds.child_err, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (opts.cwd) posix_spawn_file_actions_addchdir_np(&actions, opts.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // The parent may ignore SIGPIPE or block signals on its threads; the child starts clean.
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &all);
    if (opts.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<std::string> argv_store;
    argv_store.push_back(opts.program);
    argv_store.insert(argv_store.end(), opts.args.begin(), opts.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_store = build_env(opts.env);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    bool search = opts.program.find('/') == std::string::npos;
    int rc =
        search
            ? ::posix_spawnp(&pid, opts.program.c_str(), &actions, &attr, argv.data(), envp.data())
            : ::posix_spawn(&pid, opts.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(fmt::format("{}: {}", opts.program, os_error(rc)));

    ChildProcess child;
    child.pid_ = pid;
    child.own_group_ = opts.own_process_group;
    child.out_ = PipeReader(std::exchange(fds.parent_out, -1));
    child.err_ = PipeReader(std::exchange(fds.parent_err, -1));
    child.in_fd_ = std::exchange(fds.parent_in, -1);
    return child;
}

ChildProcess::~ChildProcess() {
    close_fd(in_fd_);
    // A child still running is left to run; try once to reap one that has already ended so
    // short-lived children do not linger as zombies.
    if (pid_ > 0 && !exit_) try_wait();
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      own_group_(o.own_group_),
      exit_(std::exchange(o.exit_, std::nullopt)),
      signal_(std::exchange(o.signal_, std::nullopt)),
      core_dumped_(o.core_dumped_),
      wait_error_(std::exchange(o.wait_error_, std::nullopt)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)),
      in_fd_(std::exchange(o.in_fd_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        close_fd(in_fd_);
        if (pid_ > 0 && !exit_) try_wait();
        pid_ = std::exchange(o.pid_, -1);
        own_group_ = o.own_group_;
        exit_ = std::exchange(o.exit_, std::nullopt);
        signal_ = std::exchange(o.signal_, std::nullopt);
        core_dumped_ = o.core_dumped_;
        wait_error_ = std::exchange(o.wait_error_, std::nullopt);
        out_ = std::move(o.out_);
        err_ = std::move(o.err_);
        in_fd_ = std::exchange(o.in_fd_, -1);
    }
    return *this;
}

void ChildProcess::record_status(int status) {
    if (WIFEXITED(status)) {
        exit_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit_ = -1;
        signal_ = WTERMSIG(status);
#ifdef WCOREDUMP
        core_dumped_ = WCOREDUMP(status);
#endif
    } else {
        exit_ = -1;
    }
}

std::optional<int> ChildProcess::try_wait() {
    if (exit_) return exit_;
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            record_status(status);
            return exit_;
        }
        if (r == 0) return std::nullopt;
        if (errno == EINTR) continue;
        // ECHILD: someone else reaped it (or SIGCHLD is ignored); its status is lost.
        wait_error_ = os_error(errno);
        exit_ = -1;
        return exit_;
    }
}

int ChildProcess::wait() {
    if (exit_) return *exit_;
    if (pid_ <= 0) return -1;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, 0);
        if (r == pid_) {
            record_status(status);
            return *exit_;
        }
        if (r < 0 && errno == EINTR) continue;
        wait_error_ = os_error(errno);
        exit_ = -1;
        return -1;
    }
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto r = try_wait()) return r;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool ChildProcess::kill(int sig) {
    if (pid_ <= 0 || exit_) return false;
    return ::kill(pid_, sig) == 0;
}

bool ChildProcess::kill_group(int sig) {
    if (pid_ <= 0 || !own_group_) return false;
    return ::killpg(pid_, sig) == 0;
}

void ChildProcess::close_stdin() {
    close_fd(in_fd_);
}

bool ChildProcess::pump(std::chrono::milliseconds timeout, std::string& out, std::string& err) {
    pollfd pfds[2];
    int n = 0;
    if (out_.open()) pfds[n++] = {out_.fd(), POLLIN, 0};
    if (err_.open()) pfds[n++] = {err_.fd(), POLLIN, 0};
    if (n == 0) return false;
    int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, timeout.count()));
    int r = ::poll(pfds, static_cast<nfds_t>(n), ms);
    if (r < 0 && errno != EINTR) return out_.open() || err_.open();
    out_.read_available(out);
    err_.read_available(err);
    return out_.open() || err_.open();
}

std::string signal_name(int sig) {
    switch (sig) {
        case SIGHUP:
            return "SIGHUP";
        case SIGINT:
            return "SIGINT";
        case SIGQUIT:
            return "SIGQUIT";
        case SIGILL:
            return "SIGILL";
        case SIGTRAP:
            return "SIGTRAP";
        case SIGABRT:
            return "SIGABRT";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGKILL:
            return "SIGKILL";
        case SIGUSR1:
            return "SIGUSR1";
        case SIGSEGV:
            return "SIGSEGV";
        case SIGUSR2:
            return "SIGUSR2";
        case SIGPIPE:
            return "SIGPIPE";
        case SIGALRM:
            return "SIGALRM";
        case SIGTERM:
            return "SIGTERM";
#ifdef SIGSTKFLT
        case SIGSTKFLT:
            return "SIGSTKFLT";
#endif
        case SIGCHLD:
            return "SIGCHLD";
        case SIGCONT:
            return "SIGCONT";
        case SIGSTOP:
            return "SIGSTOP";
        case SIGTSTP:
            return "SIGTSTP";
        case SIGTTIN:
            return "SIGTTIN";
        case SIGTTOU:
            return "SIGTTOU";
        case SIGURG:
            return "SIGURG";
        case SIGXCPU:
            return "SIGXCPU";
        case SIGXFSZ:
            return "SIGXFSZ";
        case SIGVTALRM:
            return "SIGVTALRM";
        case SIGPROF:
            return "SIGPROF";
        case SIGWINCH:
            return "SIGWINCH";
        case SIGIO:
            return "SIGIO";
#ifdef SIGPWR
        case SIGPWR:
            return "SIGPWR";
#endif
        case SIGSYS:
            return "SIGSYS";
        default:
            return fmt::format("SIG{}", sig);
    }
}

}  // namespace runtime
