#include "runtime/capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace runtime {

namespace fs = std::filesystem;

namespace {

unsigned __int128 now_nanos() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
}

std::string os_error(int err) {
    return std::strerror(err);
}

}  // namespace

CaptureFile::CaptureFile(CaptureFile&& o) noexcept
    : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {
    o.path_.clear();
}

CaptureFile& CaptureFile::operator=(CaptureFile&& o) noexcept {
    std::swap(path_, o.path_);
    std::swap(fd_, o.fd_);
    return *this;
}

std::expected<CaptureFile, int> CaptureFile::create_exclusive(fs::path path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno);
    CaptureFile f;
    f.path_ = std::move(path);
    f.fd_ = fd;
    return f;
}

fs::path CaptureFile::child_path() const {
    auto via_fd = fs::path("/dev/fd") / std::to_string(fd_);
    std::error_code ec;
    if (fs::exists(via_fd, ec)) return via_fd;
    return path_;
}

std::optional<std::string> CaptureFile::read(std::size_t cap) const {
    if (fd_ < 0) return std::nullopt;
    return read_fd_capped(fd_, cap);
}

void CaptureFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.empty()) {
        remove_quietly(path_);
        path_.clear();
    }
}

std::expected<CaptureFiles, std::string> create_capture_files(const CaptureNaming& naming) {
    fs::path dir = naming.dir;
    if (dir.empty()) {
        std::error_code ec;
        dir = fs::temp_directory_path(ec);
        if (ec) return std::unexpected(ec.message());
    }
    const auto pid = static_cast<std::uint32_t>(::getpid());
    for (int attempt = 0; attempt < kCaptureAttempts; ++attempt) {
        const std::string stem = capture_stem(pid, naming.clock ? naming.clock() : now_nanos());
        auto out = CaptureFile::create_exclusive(capture_path(dir, naming.out_pattern, stem));
        if (!out) {
            if (out.error() == EEXIST) continue;
            return std::unexpected(os_error(out.error()));
        }
        auto err = CaptureFile::create_exclusive(capture_path(dir, naming.err_pattern, stem));
        if (!err) {
            out->discard();
            if (err.error() == EEXIST) continue;
            return std::unexpected(os_error(err.error()));
        }
        return CaptureFiles{std::move(*out), std::move(*err)};
    }
    return std::unexpected(os_error(EEXIST));
}

std::string capture_stem(std::uint32_t pid, unsigned __int128 nanos) {
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(nanos % 10)));
        nanos /= 10;
    } while (nanos != 0);
    std::reverse(digits.begin(), digits.end());
    return std::to_string(pid) + "-" + digits;
}

fs::path capture_path(const fs::path& dir, std::string_view pattern, std::string_view stem) {
    std::string name(pattern);
    if (auto at = name.find("{}"); at != std::string::npos) name.replace(at, 2, stem);
    return dir / name;
}

std::optional<std::string> read_fd_capped(int fd, std::size_t cap) {
    std::string bytes;
    char buf[65536];
    off_t offset = 0;
    while (bytes.size() < cap) {
        std::size_t want = std::min(sizeof buf, cap - bytes.size());
        ssize_t n = ::pread(fd, buf, want, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        offset += n;
    }
    return bytes;
}

std::optional<std::string> read_file_capped(const fs::path& path, std::size_t cap) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto bytes = read_fd_capped(fd, cap);
    ::close(fd);
    return bytes;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace runtime
