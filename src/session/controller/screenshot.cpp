// controller_screenshot: capture on the blocking pool, check, save under the gate, tell every
// window. Apart from the brief reads of session_target no member of the application state is
// locked, so a slow device holds up nothing but its own screenshot.
#include "session/controller/screenshot.hpp"

#include "context/run_blocking.hpp"
#include "foundation/text.hpp"
#include "runtime/capture.hpp"
#include "runtime/child_process.hpp"
#include "session/controller/commands.hpp"
#include "session/controller/target.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace controller {

std::mutex SCREENSHOT_GATE;
std::atomic<std::uint64_t> SCREENSHOT_SEQ{0};

namespace {

namespace fs = std::filesystem;
using ui_message::UserError;
using ui_message::UserMessage;

constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47,
                                                        0x0D, 0x0A, 0x1A, 0x0A};

// How often a capture whose pipes stay open looks whether adb itself has ended (a server it
// started may hold them after it exits).
constexpr std::chrono::milliseconds kPollStep{50};

// Names beyond this many in one second mean something else is filling the folder.
constexpr unsigned kMaxNameTries = 100000;

std::string os_text(int err) {
    return std::strerror(err);
}

std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{} 秒", d.count() / 1000);
    return fmt::format("{} 毫秒", d.count());
}

// Reads what one ready pipe holds now into `into`, keeping at most `keep` bytes of it in total
// (the rest is read and dropped, so the child never blocks on a full pipe). False once the pipe
// is closed; the reader is then closed too.
bool read_ready(runtime::PipeReader& pipe, std::string& into, std::size_t keep) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(pipe.fd(), buf, sizeof buf);
        if (n > 0) {
            const auto room = keep > into.size() ? keep - into.size() : 0;
            into.append(buf, std::min(room, static_cast<std::size_t>(n)));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        pipe.close();
        return false;
    }
}

// Writes `bytes` into a new file at `path` and waits for them to reach the disk. The error is the
// errno; a file this call made is removed again, and nothing it did not make is touched.
std::expected<void, int> write_synced(const fs::path& path, std::string_view bytes) {
    // O_EXCL|O_NOFOLLOW: a name someone put there (a link above all) is never written through.
    // A leftover file of an earlier run under the same name is ours and goes first.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), kFlags, 0644);
    if (fd < 0 && errno == EEXIST) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0)
            fd = ::open(path.c_str(), kFlags, 0644);
        else
            errno = EEXIST;
    }
    if (fd < 0) return std::unexpected(errno);
    auto fail = [&](int err) -> std::expected<void, int> {
        if (fd >= 0) ::close(fd);
        runtime::remove_quietly(path);
        return std::unexpected(err);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(errno);
    return {};
}

// So the new name survives a crash as well as the bytes behind it; a failure changes nothing
// the user can act on.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// Whether anything (a dangling link included) has that name; the error is the errno of lstat.
std::expected<bool, int> name_taken(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(errno);
}

UserError screenshot_failed(std::string detail) {
    return UserError::make("controller.screenshotFailed").with_detail(std::move(detail));
}

void notice(const app::AppHandle& handle, const nlohmann::ordered_json& payload) {
    (void)handle.shell().emit_all("controller-notice", payload);
}

}  // namespace

std::string screenshot_stamp(const logger::LocalDateTime& at) {
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", at.date.year, at.date.month, at.date.day,
                       at.hour, at.minute, at.second);
}

std::string screenshot_name(std::string_view stamp, unsigned n) {
    if (n == 0) return fmt::format("{}.png", stamp);
    return fmt::format("{}-{}.png", stamp, n);
}

std::string screenshot_temp_name(std::string_view stamp, pid_t pid, std::uint64_t seq) {
    return fmt::format(".{}-{}-{}.tmp", stamp, pid, seq);
}

bool is_png(std::string_view bytes) {
    if (bytes.size() < kPngSignature.size()) return false;
    return std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin(),
                      [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
}

std::string exit_detail(std::optional<int> exit_code) {
    if (!exit_code) return "adb 退出码 None";
    return fmt::format("adb 退出码 Some({})", *exit_code);
}

std::expected<fs::path, std::string> screenshot_dir(app::WindowShell& shell) {
    if (auto pictures = shell.pictures_dir()) return *pictures / kScreenshotFolder;
    auto home = shell.home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / "Pictures" / kScreenshotFolder;
}

std::expected<std::string, std::string> capture_screen(const fs::path& adb,
                                                       const std::string& connection_id,
                                                       const CaptureLimits& limits) {
    runtime::SpawnOptions opts;
    opts.program = adb.string();
    opts.args = {"-s", connection_id, "exec-out", "screencap", "-p"};
    opts.stdin_stream = runtime::Stdio::null();
    opts.stdout_stream = runtime::Stdio::pipe();
    opts.stderr_stream = runtime::Stdio::pipe();
    // A deadline or the size cap takes down whatever adb started along with it.
    opts.own_process_group = true;
    auto spawned = runtime::ChildProcess::spawn(opts);
    if (!spawned) {
        // spawn names the program first; the detail is the system's text alone.
        const auto& e = spawned.error();
        const auto prefix = opts.program + ": ";
        return std::unexpected(e.starts_with(prefix) ? e.substr(prefix.size()) : e);
    }
    runtime::ChildProcess child = std::move(*spawned);

    auto abandon = [&child](std::string why) -> std::expected<std::string, std::string> {
        child.kill_group(SIGKILL);
        child.kill(SIGKILL);
        child.wait();
        return std::unexpected(std::move(why));
    };
    auto timed_out = [&] {
        return abandon(
            fmt::format("adb 截屏超时（超过 {}），已终止", duration_text(limits.timeout)));
    };

    // Someone else reaped adb (or SIGCHLD is ignored): its status is lost, and its pid may
    // belong to another process by now, so nothing is signalled.
    auto lost_track = [&child]() -> std::expected<std::string, std::string> {
        return std::unexpected(fmt::format("等待 adb 结束失败：{}", *child.wait_error()));
    };

    const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
    std::string out, err;
    bool over_cap = false;
    // Polls the open pipes up to `wait` and reads the ready ones; false when no pipe is open or
    // none became ready.
    auto read_round = [&](std::chrono::milliseconds wait) {
        pollfd pfds[2];
        runtime::PipeReader* readers[2];
        nfds_t n = 0;
        for (auto* pipe : {&child.out(), &child.err()}) {
            if (!pipe->open()) continue;
            readers[n] = pipe;
            pfds[n++] = {pipe->fd(), POLLIN, 0};
        }
        if (n == 0 || ::poll(pfds, n, static_cast<int>(wait.count())) <= 0) return false;
        for (nfds_t i = 0; i < n; ++i) {
            if (pfds[i].revents == 0) continue;
            if (readers[i] == &child.out()) {
                // One byte over the cap is enough to know.
                read_ready(*readers[i], out, limits.max_bytes + 1);
                over_cap = out.size() > limits.max_bytes;
            } else {
                read_ready(*readers[i], err, kCaptureMaxErrorBytes);
            }
        }
        return true;
    };
    auto cap_hit = [&] {
        return abandon(fmt::format("adb 输出超过 {} 字节，已终止截屏", limits.max_bytes));
    };

    std::optional<int> code;
    while (child.out().open() || child.err().open()) {
        code = child.try_wait();
        if (child.wait_error()) return lost_track();
        if (code) {
            // adb has ended, so all it wrote sits in the pipes: read that and stop. A server it
            // started may hold the pipes open for as long as it runs.
            while (std::chrono::steady_clock::now() < deadline && !over_cap &&
                   read_round(std::chrono::milliseconds(0))) {
            }
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return timed_out();
        read_round(
            std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), kPollStep));
        if (over_cap) return cap_hit();
    }
    if (over_cap) return cap_hit();
    while (!code) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return timed_out();
        code = child.wait_for(
            std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), kPollStep));
        if (child.wait_error()) return lost_track();
    }

    if (*code == 0 && !child.term_signal()) return out;
    std::string detail = text::trimmed(text::utf8_lossy(err));
    if (!detail.empty()) return std::unexpected(std::move(detail));
    return std::unexpected(
        exit_detail(child.term_signal() ? std::nullopt : std::optional<int>(*code)));
}

std::expected<void, int> move_without_replacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP)
        return std::unexpected(err);
    // The file system cannot refuse a replacement inside a rename; a hard link refuses an
    // existing name by itself. A file system without either fails here rather than risk a
    // plain rename over a file.
    if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
    (void)::unlink(from.c_str());
    return {};
}

std::expected<fs::path, std::string> save_screenshot(const fs::path& folder, std::string_view png,
                                                     const logger::Clock& clock) {
    std::lock_guard gate(SCREENSHOT_GATE);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    const std::string stamp = screenshot_stamp(clock());

    unsigned n = 0;
    auto next_free = [&]() -> std::expected<fs::path, int> {
        for (; n <= kMaxNameTries; ++n) {
            auto candidate = folder / screenshot_name(stamp, n);
            auto taken = name_taken(candidate);
            if (!taken) return std::unexpected(taken.error());
            if (!*taken) return candidate;
        }
        return std::unexpected(EEXIST);
    };
    auto target = next_free();
    if (!target) return std::unexpected(os_text(target.error()));

    const auto seq = SCREENSHOT_SEQ.fetch_add(1);
    const fs::path temp = folder / screenshot_temp_name(stamp, ::getpid(), seq);
    if (auto written = write_synced(temp, png); !written)
        return std::unexpected(os_text(written.error()));
    for (;;) {
        auto moved = move_without_replacing(temp, *target);
        if (moved) break;
        // Someone outside this program took the name since it was checked: the next one.
        if (moved.error() == EEXIST) {
            ++n;
            target = next_free();
            if (target) continue;
            moved = std::unexpected(target.error());
        }
        runtime::remove_quietly(temp);
        return std::unexpected(os_text(moved.error()));
    }
    sync_folder(folder);
    return *target;
}

app::CommandResult take_screenshot(const app::AppHandle& handle, const std::string& session_id,
                                   const ScreenshotOptions& options) {
    auto target = session_target(handle, session_id);
    if (!target) return std::unexpected(std::move(target.error()));
    auto folder = screenshot_dir(handle.shell());
    if (!folder) return std::unexpected(screenshot_failed(folder.error()));

    auto picture = download::run_blocking(
        [adb = target->scrcpy_dir / "adb", connection = target->connection_id,
         limits = options.limits]() -> std::expected<std::string, UserError> {
            auto bytes = capture_screen(adb, connection, limits);
            if (!bytes)
                return std::unexpected(
                    UserError::make("controller.actionFailed").with_detail(bytes.error()));
            return std::move(*bytes);
        });
    // Whatever went wrong is a failed screenshot; only the detail says why.
    if (!picture) return std::unexpected(screenshot_failed(picture.error().detail.value_or("")));

    if (!is_png(*picture)) {
        auto error = screenshot_failed("adb 返回的内容不是 PNG 图片");
        notice(handle, error.to_json());
        return std::unexpected(std::move(error));
    }

    auto saved = save_screenshot(*folder, *picture, options.clock);
    if (!saved) return std::unexpected(screenshot_failed(saved.error()));

    const std::string path = text::utf8_lossy(saved->string());
    notice(handle, UserMessage::make("controller.screenshotSaved")
                       .with_params(nlohmann::ordered_json{{"path", path}})
                       .to_json());
    nlohmann::ordered_json reply;
    reply["path"] = path;
    return reply;
}

app::CommandResult cmd_screenshot(const app::AppHandle& handle, const std::string& session_id) {
    return take_screenshot(handle, session_id, ScreenshotOptions{});
}

}  // namespace controller
