#include "install/tree.hpp"

#include "foundation/fs_atomic.hpp"
#include "foundation/text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace download {

namespace {

// Deeper trees than this are left alone: each level holds one descriptor while the walk runs.
constexpr int kMaxWalkDepth = 256;

using Fd = UniqueFd;

std::string failure(const std::filesystem::path& p, int err) {
    return fmt::format("{}: {}", text::utf8_lossy(p.string()), fs_atomic::os_error_text(err));
}

// The names in the folder behind `dirfd`, read whole before anything is removed, so the listing
// is not disturbed by the removals and holds no descriptor while the walk goes deeper.
std::expected<std::vector<std::string>, int> names_in(int dirfd) {
    const int dup_fd = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (dup_fd < 0) return std::unexpected(errno);
    DIR* d = ::fdopendir(dup_fd);
    if (!d) {
        const int err = errno;
        ::close(dup_fd);
        return std::unexpected(err);
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
        errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) return std::unexpected(err);
    return names;
}

// Opens the folder `name` inside `parent` without following a link, for removal: a folder the
// owner may not list, search or change gets the owner's bits first; the mode change itself
// refuses a link.
Fd open_for_removal(int parent, const std::string& name, const struct stat& st) {
    const mode_t need = S_IRWXU;
    if ((st.st_mode & need) != need)
        (void)::fchmodat(parent, name.c_str(), (st.st_mode & 07777) | need, AT_SYMLINK_NOFOLLOW);
    return Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Removes the entry `name` of the folder behind `parent`; `shown` is its path for the error text.
std::expected<void, std::string> remove_entry(int parent, const std::string& name,
                                              const std::filesystem::path& shown, int depth) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(failure(shown, errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
            return std::unexpected(failure(shown, errno));
        return {};
    }
    if (depth >= kMaxWalkDepth) return std::unexpected(failure(shown, ELOOP));
    std::expected<void, std::string> first_error;
    {
        Fd sub = open_for_removal(parent, name, st);
        if (!sub) return std::unexpected(failure(shown, errno));
        auto names = names_in(sub.get());
        if (!names) return std::unexpected(failure(shown, names.error()));
        for (const auto& n : *names) {
            auto r = remove_entry(sub.get(), n, shown / n, depth + 1);
            if (!r && first_error) first_error = std::move(r);
        }
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && first_error)
        first_error = std::unexpected(failure(shown, errno));
    return first_error;
}

std::expected<void, std::string> sync_fd_tree(int dirfd, const std::filesystem::path& shown,
                                              int depth) {
    if (depth >= kMaxWalkDepth) return std::unexpected(failure(shown, ELOOP));
    auto names = names_in(dirfd);
    if (!names) return std::unexpected(failure(shown, names.error()));
    for (const auto& n : *names) {
        struct stat st {};
        if (::fstatat(dirfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return std::unexpected(failure(shown / n, errno));
        if (S_ISDIR(st.st_mode)) {
            // Modes are left as they are: a folder its owner may not read is passed over.
            Fd sub(::openat(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub) {
                if (errno == EACCES) continue;
                return std::unexpected(failure(shown / n, errno));
            }
            if (auto r = sync_fd_tree(sub.get(), shown / n, depth + 1); !r) return r;
        } else if (S_ISREG(st.st_mode)) {
            Fd f(::openat(dirfd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
            if (!f) {
                if (errno == EACCES) continue;
                return std::unexpected(failure(shown / n, errno));
            }
            if (::fsync(f.get()) != 0) return std::unexpected(failure(shown / n, errno));
        }
    }
    if (::fsync(dirfd) != 0) return std::unexpected(failure(shown, errno));
    return {};
}

// The parent folder's descriptor and the final name of `path`; the parent may be reached through
// links (the caller named it), the final name never is.
std::expected<std::pair<Fd, std::string>, int> split_parent(const std::filesystem::path& path) {
    const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return std::unexpected(EINVAL);
    Fd pfd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!pfd) return std::unexpected(errno);
    return std::pair<Fd, std::string>(std::move(pfd), std::move(name));
}

}  // namespace

std::expected<void, std::string> remove_tree(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();
    auto where = split_parent(normal);
    if (!where) {
        if (where.error() == ENOENT) return {};
        return std::unexpected(failure(path, where.error()));
    }
    return remove_entry(where->first.get(), where->second, path, 0);
}

void remove_dir_quietly(const std::filesystem::path& path) {
    (void)remove_tree(path);
}

std::expected<void, std::string> sync_tree(const std::filesystem::path& root) {
    Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(failure(root, errno));
    return sync_fd_tree(fd.get(), root, 0);
}

std::expected<void, std::string> sync_dir(const std::filesystem::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(failure(dir, errno));
    if (::fsync(fd.get()) != 0) return std::unexpected(failure(dir, errno));
    return {};
}

}  // namespace download
