#include "foundation/fs_atomic.hpp"
#include "foundation/text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs_atomic {

namespace {

std::atomic<std::uint64_t> SEQ{0};

std::mutex hook_mu;
FaultHook fault_hook;
Timing timing;

std::optional<int> injected(Step step, const std::filesystem::path& path) {
    std::lock_guard lk(hook_mu);
    if (!fault_hook) return std::nullopt;
    return fault_hook(step, path);
}

std::chrono::milliseconds retry_wait() {
    std::lock_guard lk(hook_mu);
    return timing.rename_retry_wait;
}

// Creates `dir` and its missing ancestors with `mode`. mkdir comes first and the error of the
// folder that could not be made is the one reported: with a file where an ancestor folder should
// be, that is "Not a directory" from the deepest mkdir, not a made-up "File exists".
std::expected<void, int> make_dirs(const std::filesystem::path& dir, mode_t mode) {
    if (dir.empty()) return {};
    auto is_dir = [&] {
        struct stat st {};
        return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    if (::mkdir(dir.c_str(), mode) == 0) return {};
    int err = errno;
    if (err != ENOENT) {
        if (is_dir()) return {};
        return std::unexpected(err);
    }
    const auto parent = dir.parent_path();
    if (parent.empty() || parent == dir) return std::unexpected(err);
    if (auto up = make_dirs(parent, mode); !up) return up;
    if (::mkdir(dir.c_str(), mode) == 0) return {};
    err = errno;
    if (is_dir()) return {};
    return std::unexpected(err);
}

// fsync of a folder. A file system that cannot sync folders answers EINVAL: nothing more can be
// done there, so that is no failure.
std::expected<void, int> sync_folder(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0 && err != EINVAL) return std::unexpected(err);
    return {};
}

std::uint64_t now_nanos_low() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

}  // namespace

std::string os_error_text(int errnum) {
    return fmt::format("{} (os error {})", std::strerror(errnum), errnum);
}

std::filesystem::path temp_path(const std::filesystem::path& target, std::uint64_t pid,
                                std::uint64_t nanos, std::uint64_t seq) {
    std::string name =
        target.has_filename() ? text::utf8_lossy(target.filename().native()) : std::string("file");
    auto file = fmt::format("{}.{}-{}-{}.tmp", name, pid, nanos, seq);
    return target.has_filename() ? target.parent_path() / file : target / file;
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& target,
                                              std::string_view bytes, bool private_file) {
    // 1. parent folders
    const auto parent = target.has_filename() ? target.parent_path() : target;
    if (!parent.empty()) {
        if (auto e = injected(Step::CreateDir, parent)) return std::unexpected(os_error_text(*e));
        // Private files live in private folders: missing folders are created owner-only.
        auto made = make_dirs(parent, private_file ? 0700 : 0777);
        if (!made) return std::unexpected(os_error_text(made.error()));
    }

    // 2. temporary name
    const std::uint64_t seq = SEQ.fetch_add(1);
    const auto tmp =
        temp_path(target, static_cast<std::uint64_t>(::getpid()), now_nanos_low(), seq);

    // 3. create, never reusing an existing file; a private file is 0600 from the first byte on
    if (auto e = injected(Step::CreateTemp, tmp)) return std::unexpected(os_error_text(*e));
    int fd =
        ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_file ? 0600 : 0666);
    if (fd < 0) return std::unexpected(os_error_text(errno));

    auto fail_and_remove = [&](int err) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(os_error_text(err));
    };

    // 4. write everything, then a full sync
    if (auto e = injected(Step::Write, tmp)) return fail_and_remove(*e);
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_and_remove(errno);
        }
        off += static_cast<std::size_t>(n);
    }
    if (auto e = injected(Step::Sync, tmp)) return fail_and_remove(*e);
    if (::fsync(fd) != 0) return fail_and_remove(errno);

    // 5. close
    ::close(fd);

    // 6. rename, three attempts
    int last_err = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::optional<int> e = injected(Step::Rename, target);
        if (!e && ::rename(tmp.c_str(), target.c_str()) == 0) {
            last_err = 0;
            break;
        }
        last_err = e ? *e : errno;
        if (attempt < 2) std::this_thread::sleep_for(retry_wait());
    }
    if (last_err != 0) {
        ::unlink(tmp.c_str());
        return std::unexpected(os_error_text(last_err));
    }

    // 7. the folder's entry: until the folder is synced the rename may not survive a power
    // loss, and a caller that went on (a token handed out for a saved credential) would be
    // ahead of the disk
    if (auto e = injected(Step::SyncDir, parent)) return std::unexpected(os_error_text(*e));
    if (auto synced = sync_folder(parent.empty() ? std::filesystem::path(".") : parent); !synced)
        return std::unexpected(os_error_text(synced.error()));

    // 8. exact owner-only permissions, whatever the umask was
    if (private_file) {
        if (auto e = injected(Step::SetPermissions, target))
            return std::unexpected(os_error_text(*e));
        if (::chmod(target.c_str(), 0600) != 0) return std::unexpected(os_error_text(errno));
    }
    return {};
}

void cleanup_stale(const std::filesystem::path& dir, std::string_view file_name) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    const std::string prefix = std::string(file_name) + ".";
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = text::utf8_lossy(it->path().filename().native());
        if (name.starts_with(prefix) && name.ends_with(".tmp")) {
            std::error_code rm;
            std::filesystem::remove(it->path(), rm);
        }
    }
}

void set_fault_hook(FaultHook hook) {
    std::lock_guard lk(hook_mu);
    fault_hook = std::move(hook);
}

void set_timing(Timing t) {
    std::lock_guard lk(hook_mu);
    timing = t;
}

std::uint64_t peek_sequence() {
    return SEQ.load();
}

}  // namespace fs_atomic
