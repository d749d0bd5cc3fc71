#include "install/extract.hpp"

#include "foundation/fs_atomic.hpp"
#include "foundation/text.hpp"
#include "install/tree.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace download {

namespace {

// libarchive's own guards, on top of the checks below (each check here refuses first, with the
// entry's own text; the flags stay as a second line). No OWNER: owners are never restored. No
// PERM: the mode goes through the umask and the special bits are cleared. No ACL, XATTR or
// FFLAGS: nothing but data, modes and times comes from the archive.
constexpr int kDiskFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                           ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;
constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kZipCopyBuffer = 8 * 1024;

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadFree>;
using Writer = std::unique_ptr<archive, WriteFree>;

using Result = std::expected<void, std::string>;

std::string shown(std::string_view p) {
    return text::utf8_lossy(p);
}

std::string lib_error(archive* a) {
    const char* s = archive_error_string(a);
    if (s && *s) return text::utf8_lossy(s);
    const int e = archive_errno(a);
    return e > 0 ? fs_atomic::os_error_text(e) : std::string("未知错误");
}

std::unexpected<std::string> write_failed(std::string_view entry, std::string_view why) {
    return std::unexpected(fmt::format("解压写入失败（{}）：{}", shown(entry), why));
}
std::unexpected<std::string> illegal(std::string_view path) {
    return std::unexpected(fmt::format("压缩包内含非法路径：{}", shown(path)));
}
std::unexpected<std::string> illegal_link(std::string_view path, std::string_view target) {
    return illegal(fmt::format("{} -> {}", path, target));
}
std::unexpected<std::string> too_big(std::string_view entry, std::uint64_t cap) {
    return write_failed(
        entry, fmt::format("解压后的内容超过 {} 字节上限，已停止解压（压缩包可能被篡改）", cap));
}
std::unexpected<std::string> too_many(std::uint64_t cap) {
    return std::unexpected(
        fmt::format("读取压缩包条目失败：条目超过 {} 个上限，已停止解压（压缩包可能被篡改）", cap));
}
std::unexpected<std::string> refused_type(std::string_view entry) {
    return write_failed(entry, "设备文件、管道和套接字不能解压，已拒绝");
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

template <class Sep>
std::vector<std::string_view> split(std::string_view s, Sep is_sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || is_sep(s[i])) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::expected<UniqueFd, std::string> open_archive(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (!fd)
        return std::unexpected(fmt::format("打开压缩包失败：{}", fs_atomic::os_error_text(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(fmt::format("打开压缩包失败：{}", fs_atomic::os_error_text(errno)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("打开压缩包失败：不是普通文件"));
    return fd;
}

// Creates `dest` when missing and opens it. A link at `dest` is refused by O_NOFOLLOW: every
// entry is placed relative to this descriptor, never by a path that could be redirected.
std::expected<UniqueFd, std::string> open_dest(const fs::path& dest) {
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec)
        return std::unexpected(
            fmt::format("创建解压目录失败：{}", fs_atomic::os_error_text(ec.value())));
    UniqueFd fd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return std::unexpected(
            fmt::format("创建解压目录失败：{}", fs_atomic::os_error_text(errno)));
    return fd;
}

// True unless one of the folders on the way to the entry already exists as a link (or as
// anything but a folder that libarchive would not replace). Missing folders are fine: they are
// created as real folders.
bool parents_are_folders(int dest_fd, const std::vector<std::string>& parts) {
    std::string prefix;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!prefix.empty()) prefix += '/';
        prefix += parts[i];
        struct stat st {};
        if (::fstatat(dest_fd, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
        if (S_ISLNK(st.st_mode)) return false;
        if (!S_ISDIR(st.st_mode)) return true;
    }
    return true;
}

bool regular_file_inside(int dest_fd, const std::vector<std::string>& parts) {
    if (parts.empty() || !parents_are_folders(dest_fd, parts)) return false;
    struct stat st {};
    return ::fstatat(dest_fd, joined(parts).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

const char* entry_path(archive_entry* e) {
    if (const char* p = archive_entry_pathname(e)) return p;
    return archive_entry_pathname_utf8(e);
}

// --- tar.gz ------------------------------------------------------------------------------------

// Checks one entry and rewrites it into the form that is written: its cleaned relative path, a
// checked link target, read/write/execute bits only, nothing else from the archive's metadata.
Result vet_tar_entry(int dest_fd, const std::string& prefix, archive_entry* e, const char* raw,
                     std::vector<std::string>& parts) {
    auto comps = tar_components(raw);
    if (!comps || comps->size() > kMaxEntryDepth) return illegal(raw);
    parts = std::move(*comps);
    if (parts.empty()) return {};
    if (!parents_are_folders(dest_fd, parts)) return illegal(raw);

    if (const char* hard = archive_entry_hardlink(e)) {
        auto target = tar_components(hard);
        if (!target || target->size() > kMaxEntryDepth || !regular_file_inside(dest_fd, *target))
            return illegal_link(raw, hard);
        archive_entry_copy_hardlink(e, (prefix + joined(*target)).c_str());
    } else {
        switch (archive_entry_filetype(e)) {
            case AE_IFREG:
            case AE_IFDIR:
                break;
            case AE_IFLNK: {
                const char* target = archive_entry_symlink(e);
                if (!target || !link_target_inside(parts, target))
                    return illegal_link(raw, target ? target : "");
                break;
            }
            default:
                return refused_type(raw);
        }
    }
    archive_entry_copy_pathname(e, (prefix + joined(parts)).c_str());
    archive_entry_set_perm(e, archive_entry_perm(e) & 0777);
    archive_entry_acl_clear(e);
    archive_entry_xattr_clear(e);
    archive_entry_set_fflags(e, 0, 0);
    archive_entry_copy_mac_metadata(e, nullptr, 0);
    return {};
}

// The tar branch proper. With an empty `prefix` the working directory is the destination and
// libarchive places entries relative to it, which lets its absolute-path guard stay on. Otherwise
// `prefix` is the destination's real path and a "/": each checked relative path is placed under
// it, and the absolute-path guard, which would refuse that form, is left to the checks here.
Result tar_into(int archive_fd, int dest_fd, const std::string& prefix, const fs::path& dest,
                const ExtractProgress& progress, const ExtractLimits& limits) {
    Reader a(archive_read_new());
    Writer w(archive_write_disk_new());
    if (!a || !w) return std::unexpected(std::string("压缩包无法解析（可能下载不完整）：内存不足"));
    // The gzip decoder is set, not guessed: a stream that is not gzip fails instead of being
    // read as a bare tar.
    archive_read_append_filter(a.get(), ARCHIVE_FILTER_GZIP);
    archive_read_support_format_tar(a.get());
    if (archive_read_open_fd(a.get(), archive_fd, kReadBlock) != ARCHIVE_OK)
        return std::unexpected(
            fmt::format("压缩包无法解析（可能下载不完整）：{}", lib_error(a.get())));
    archive_write_disk_set_options(
        w.get(),
        prefix.empty() ? kDiskFlags : kDiskFlags & ~ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);

    std::uint64_t handled = 0;
    std::uint64_t written = 0;
    for (;;) {
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return std::unexpected(fmt::format("读取压缩包条目失败：{}", lib_error(a.get())));
        if (handled >= limits.max_entries) return too_many(limits.max_entries);
        const char* raw_c = entry_path(e);
        if (!raw_c) return std::unexpected(std::string("读取压缩包条目失败：条目没有可读的路径"));
        const std::string raw = raw_c;

        std::vector<std::string> parts;
        if (auto ok = vet_tar_entry(dest_fd, prefix, e, raw.c_str(), parts); !ok) return ok;
        if (!parts.empty()) {
            const auto declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
            if (declared > 0 && static_cast<std::uint64_t>(declared) > limits.max_bytes - written)
                return too_big(raw, limits.max_bytes);
            if (archive_write_header(w.get(), e) < ARCHIVE_WARN)
                return write_failed(raw, lib_error(w.get()));
            for (;;) {
                const void* buf = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                const int rd = archive_read_data_block(a.get(), &buf, &size, &offset);
                if (rd == ARCHIVE_EOF) break;
                if (rd < ARCHIVE_WARN) return write_failed(raw, lib_error(a.get()));
                if (size > limits.max_bytes - written) return too_big(raw, limits.max_bytes);
                written += size;
                if (archive_write_data_block(w.get(), buf, size, offset) < ARCHIVE_WARN)
                    return write_failed(raw, lib_error(w.get()));
            }
            if (archive_write_finish_entry(w.get()) < ARCHIVE_WARN)
                return write_failed(raw, lib_error(w.get()));
        }
        ++handled;
        if (progress) progress(handled, std::nullopt);
    }
    // Folder modes and times are applied here, after every entry inside them was written.
    if (archive_write_close(w.get()) < ARCHIVE_WARN)
        return write_failed(dest.string(), lib_error(w.get()));
    return {};
}

std::atomic<bool> g_private_cwd{true};

// The real path of the folder behind `dest_fd`, spelled so no link lies on it, checked to still
// be that folder. With it the entries are placed by absolute paths that no link redirects
// (libarchive's secure-symlink guard checks every component on the way).
std::expected<std::string, std::string> real_prefix(const fs::path& dest, int dest_fd) {
    std::error_code ec;
    const auto real = fs::canonical(dest, ec);
    struct stat by_path {
    }, by_fd{};
    if (ec || ::stat(real.c_str(), &by_path) != 0 || ::fstat(dest_fd, &by_fd) != 0 ||
        by_path.st_dev != by_fd.st_dev || by_path.st_ino != by_fd.st_ino)
        return std::unexpected(std::string("创建解压目录失败：解压目录在解压开始时被替换"));
    return real.string() + "/";
}

// Runs the tar branch on a thread of its own whose working directory is the destination. The
// working directory is shared by every thread of a process, so the thread first takes a private
// copy of it (unshare(CLONE_FS), Linux); the rest of the program never sees the change, and the
// copy ends with the thread. Where that is refused (a seccomp filter, another system) the
// entries are placed under the destination's real path instead.
Result extract_tar(const fs::path& archive_path, const fs::path& dest,
                   const ExtractProgress& progress, const ExtractLimits& limits) {
    auto archive_fd = open_archive(archive_path);
    if (!archive_fd) return std::unexpected(archive_fd.error());
    auto dest_fd = open_dest(dest);
    if (!dest_fd) return std::unexpected(dest_fd.error());

    Result result;
    auto body = [&] {
        ::pthread_setname_np(::pthread_self(), "pw-extract");
        try {
            bool own_cwd = false;
#if defined(__linux__)
            own_cwd = g_private_cwd.load() && ::unshare(CLONE_FS) == 0;
#endif
            std::string prefix;
            if (own_cwd) {
                if (::fchdir(dest_fd->get()) != 0) {
                    result = std::unexpected(
                        fmt::format("创建解压目录失败：{}", fs_atomic::os_error_text(errno)));
                    return;
                }
            } else {
                auto real = real_prefix(dest, dest_fd->get());
                if (!real) {
                    result = std::unexpected(real.error());
                    return;
                }
                prefix = std::move(*real);
            }
            result = tar_into(archive_fd->get(), dest_fd->get(), prefix, dest, progress, limits);
        } catch (const std::exception& ex) {
            result = write_failed(dest.string(), ex.what());
        } catch (...) {
            result = write_failed(dest.string(), "未知错误");
        }
    };
    try {
        std::thread t(body);
        t.join();
    } catch (const std::exception& ex) {
        return write_failed(dest.string(), ex.what());
    }
    return result;
}

// --- zip ---------------------------------------------------------------------------------------

std::expected<Reader, std::string> open_zip(int fd) {
    if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(fs_atomic::os_error_text(errno));
    Reader a(archive_read_new());
    if (!a) return std::unexpected(std::string("内存不足"));
    archive_read_support_format_zip_seekable(a.get());
    // Names without the UTF-8 flag are code page 437, as the format says.
    (void)archive_read_set_format_option(a.get(), "zip", "hdrcharset", "CP437");
    if (archive_read_open_fd(a.get(), fd, kReadBlock) != ARCHIVE_OK)
        return std::unexpected(lib_error(a.get()));
    return a;
}

// Opens (creating when missing) the folders `parts[0..n)` below `dest_fd`, one level at a time
// and never through a link. The error is errno.
std::expected<UniqueFd, int> open_folders(int dest_fd, const std::vector<std::string>& parts,
                                          std::size_t n) {
    UniqueFd cur(::fcntl(dest_fd, F_DUPFD_CLOEXEC, 0));
    if (!cur) return std::unexpected(errno);
    for (std::size_t i = 0; i < n; ++i) {
        const char* name = parts[i].c_str();
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(cur.get(), name, flags);
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(cur.get(), name, 0777) != 0 && errno != EEXIST)
                return std::unexpected(errno);
            fd = ::openat(cur.get(), name, flags);
        }
        if (fd < 0) return std::unexpected(errno);
        cur = UniqueFd(fd);
    }
    return cur;
}

Result write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fs_atomic::os_error_text(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Result zip_file(archive* a, archive_entry* e, int dest_fd, const std::vector<std::string>& parts,
                std::uint64_t& written, const ExtractLimits& limits) {
    const std::string name = joined(parts);
    auto parent = open_folders(dest_fd, parts, parts.size() - 1);
    if (!parent)
        return std::unexpected(
            fmt::format("创建目录失败：{}", fs_atomic::os_error_text(parent.error())));
    const char* leaf = parts.back().c_str();
    // Replacing means a new file: whatever was there (a file of an earlier entry with the same
    // name) goes first, so nothing is ever written through it.
    if (::unlinkat(parent->get(), leaf, 0) != 0 && errno != ENOENT)
        return write_failed(name, fs_atomic::os_error_text(errno));
    UniqueFd out(
        ::openat(parent->get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return write_failed(name, fs_atomic::os_error_text(errno));

    if (archive_entry_filetype(e) == AE_IFLNK && archive_entry_symlink(e)) {
        const std::string link = archive_entry_symlink(e);
        if (link.size() > limits.max_bytes - written) return too_big(name, limits.max_bytes);
        written += link.size();
        if (auto ok = write_all(out.get(), link.data(), link.size()); !ok)
            return write_failed(name, ok.error());
    } else {
        char buf[kZipCopyBuffer];
        for (;;) {
            const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
            if (n == 0) break;
            if (n < 0) return write_failed(name, lib_error(a));
            if (static_cast<std::uint64_t>(n) > limits.max_bytes - written)
                return too_big(name, limits.max_bytes);
            written += static_cast<std::uint64_t>(n);
            if (auto ok = write_all(out.get(), buf, static_cast<std::size_t>(n)); !ok)
                return write_failed(name, ok.error());
        }
    }
    if (::fsync(out.get()) != 0) return write_failed(name, fs_atomic::os_error_text(errno));
    if (out.close() != 0) return write_failed(name, fs_atomic::os_error_text(errno));
    return {};
}

Result extract_zip(const fs::path& archive_path, const fs::path& dest,
                   const ExtractProgress& progress, const ExtractLimits& limits) {
    auto fd = open_archive(archive_path);
    if (!fd) return std::unexpected(fd.error());

    // The central directory first: the entry count, and a damaged or truncated archive, are
    // known before anything is written.
    std::uint64_t count = 0;
    {
        auto a = open_zip(fd->get());
        if (!a)
            return std::unexpected(fmt::format("压缩包无法解析（可能下载不完整）：{}", a.error()));
        for (;;) {
            archive_entry* e = nullptr;
            const int r = archive_read_next_header(a->get(), &e);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
                return std::unexpected(
                    fmt::format("压缩包无法解析（可能下载不完整）：{}", lib_error(a->get())));
            if (++count > limits.max_entries) return too_many(limits.max_entries);
        }
    }

    auto dest_fd = open_dest(dest);
    if (!dest_fd) return std::unexpected(dest_fd.error());
    auto a = open_zip(fd->get());
    if (!a) return std::unexpected(fmt::format("读取压缩包条目失败：{}", a.error()));

    std::uint64_t written = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(a->get(), &e);
        if (r == ARCHIVE_EOF)
            return std::unexpected(std::string("读取压缩包条目失败：条目比目录所记的少"));
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return std::unexpected(fmt::format("读取压缩包条目失败：{}", lib_error(a->get())));
        if (archive_entry_is_encrypted(e))
            return std::unexpected(std::string("读取压缩包条目失败：不支持加密的条目"));
        const char* raw_c = archive_entry_pathname_utf8(e);
        if (!raw_c) raw_c = archive_entry_pathname(e);
        if (!raw_c) return std::unexpected(std::string("读取压缩包条目失败：条目没有可读的名称"));
        const std::string raw = raw_c;
        auto parts = zip_components(raw);
        if (!parts || parts->size() > kMaxEntryDepth) return illegal(raw);

        const auto type = archive_entry_filetype(e);
        const bool folder = raw.ends_with('/') || raw.ends_with('\\') || type == AE_IFDIR;
        if (folder) {
            auto made = open_folders(dest_fd->get(), *parts, parts->size());
            if (!made)
                return std::unexpected(
                    fmt::format("创建目录失败：{}", fs_atomic::os_error_text(made.error())));
        } else {
            if (type != AE_IFREG && type != AE_IFLNK && type != 0) return refused_type(raw);
            if (parts->empty()) return illegal(raw);
            if (auto ok = zip_file(a->get(), e, dest_fd->get(), *parts, written, limits); !ok)
                return ok;
        }
        if (progress) progress(i + 1, count);
    }
    return {};
}

// --- payload root --------------------------------------------------------------------------------

bool inside(const fs::path& base, const fs::path& p) {
    const auto rel = p.lexically_relative(base);
    return !rel.empty() && *rel.begin() != "..";
}

bool holds_scrcpy(const fs::path& dir) {
    std::error_code ec;
    const auto p = dir / "scrcpy";
    const auto st = fs::symlink_status(p, ec);
    if (ec) return false;
    if (fs::is_regular_file(st)) return true;
    if (!fs::is_symlink(st)) return false;
    const auto target = fs::canonical(p, ec);
    if (ec || !inside(dir, target)) return false;
    return fs::is_regular_file(fs::status(target, ec)) && !ec;
}

// `dir` is a real path (no link on it) below `base`, itself real.
std::optional<fs::path> search(const fs::path& base, const fs::path& dir, int depth) {
    if (holds_scrcpy(dir)) return dir;
    if (depth == 0) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return std::nullopt;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code st_ec;
        const auto st = it->symlink_status(st_ec);
        if (st_ec) continue;
        fs::path sub;
        if (fs::is_directory(st)) {
            sub = it->path();
        } else if (fs::is_symlink(st)) {
            auto target = fs::canonical(it->path(), st_ec);
            if (st_ec || !inside(base, target) || !fs::is_directory(fs::status(target, st_ec)) ||
                st_ec)
                continue;
            sub = std::move(target);
        } else {
            continue;
        }
        if (auto found = search(base, sub, depth - 1)) return found;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> tar_components(std::string_view path) {
    if (path.starts_with('/')) return std::nullopt;
    std::vector<std::string> out;
    for (auto c : split(path, [](char ch) { return ch == '/'; })) {
        if (c == "..") return std::nullopt;
        if (c.empty() || c == ".") continue;
        out.emplace_back(c);
    }
    return out;
}

std::optional<std::vector<std::string>> zip_components(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (name.starts_with('/') || name.starts_with('\\')) return std::nullopt;
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') return std::nullopt;
    std::vector<std::string> out;
    for (auto c : split(name, [](char ch) { return ch == '/' || ch == '\\'; })) {
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (out.empty()) return std::nullopt;
            out.pop_back();
            continue;
        }
        out.emplace_back(c);
    }
    return out;
}

bool link_target_inside(const std::vector<std::string>& link, std::string_view target) {
    if (target.empty() || target.starts_with('/')) return false;
    const std::size_t parents = link.empty() ? 0 : link.size() - 1;
    std::size_t ups = 0;
    bool leading = true;
    for (auto c : split(target, [](char ch) { return ch == '/'; })) {
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (!leading || ++ups > parents) return false;
        } else {
            leading = false;
        }
    }
    return true;
}

std::expected<void, std::string> extract_archive(const fs::path& archive, std::string_view kind,
                                                 const fs::path& dest,
                                                 const ExtractProgress& progress,
                                                 const ExtractLimits& limits) {
    if (kind == "zip") return extract_zip(archive, dest, progress, limits);
    if (kind == "tar.gz") return extract_tar(archive, dest, progress, limits);
    return std::unexpected(fmt::format("不支持的压缩格式：{}", kind));
}

std::optional<fs::path> find_payload_root(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec)) || ec) return std::nullopt;
    const auto base = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    auto found = search(base, base, 2);
    if (!found) return std::nullopt;
    const auto rel = found->lexically_relative(base);
    return rel == "." ? folder : folder / rel;
}

std::optional<fs::path> link_leaving(const fs::path& root) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
        end;
    if (ec) return std::nullopt;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code st_ec;
        if (!it->is_symlink(st_ec) || st_ec) continue;
        const auto target = fs::read_symlink(it->path(), st_ec);
        if (st_ec) return it->path();
        std::vector<std::string> parts;
        for (const auto& c : it->path().lexically_relative(root)) parts.push_back(c.string());
        if (!link_target_inside(parts, target.string())) return it->path();
    }
    return std::nullopt;
}

void use_private_working_directory(bool allowed) {
    g_private_cwd.store(allowed);
}

}  // namespace download
