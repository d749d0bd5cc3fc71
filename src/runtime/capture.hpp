#pragma once
// Capped capture of a child's output through files instead of pipes, so a long output can never
// fill a pipe buffer and stall the child while its parent waits for the exit. The two files are
// made for the purpose: created exclusively and owner-only in the temporary folder under a
// fresh name (never through a name or link someone else put there), handed to the child through
// /dev/fd, read back up to a cap and removed quietly on every path.
//
// Bytes only: what the child wrote is returned as it is; making it text is the caller's.
// Threading: a CaptureFile is used by one thread at a time; separate captures share nothing.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace runtime {

// One capture file, open for reading and writing. Closed and deleted by discard() or the
// destructor, whichever comes first.
class CaptureFile {
  public:
    CaptureFile() = default;
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    CaptureFile(CaptureFile&& o) noexcept;
    CaptureFile& operator=(CaptureFile&& o) noexcept;
    ~CaptureFile() { discard(); }

    // O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600: an existing name (a planted file or a symbolic link)
    // is refused with EEXIST instead of written through, and nobody else can read the output.
    // The error is the errno of open().
    static std::expected<CaptureFile, int> create_exclusive(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }

    // The path the child's stream is opened through. /dev/fd reopens the very file created
    // here, so a file swapped in under the name (possible in a temporary folder without the
    // sticky bit) is never the one written; the plain path is the fallback where /dev/fd is
    // missing.
    std::filesystem::path child_path() const;

    // The first `cap` bytes of the file, whatever its offset; nullopt when it is discarded or
    // cannot be read.
    std::optional<std::string> read(std::size_t cap) const;

    // Closes and deletes the file; safe to call again.
    void discard();

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// The output files of one child.
struct CaptureFiles {
    CaptureFile out;
    CaptureFile err;
    void discard() {
        out.discard();
        err.discard();
    }
};

// How the two files are named: `out_pattern` and `err_pattern` are file names with one "{}"
// where the stem goes ("tool-{}.out"); the stem is capture_stem(this process, clock()).
struct CaptureNaming {
    std::string_view out_pattern;
    std::string_view err_pattern;
    // The folder; empty means the system's temporary folder (TMPDIR first).
    std::filesystem::path dir;
    // Nanoseconds since the Unix epoch; null reads the system clock.
    unsigned __int128 (*clock)() = nullptr;
};

// A name that exists already makes the next attempt take a new stem (the clock has moved on by
// then) rather than reuse the file; after this many attempts the creation gives up.
inline constexpr int kCaptureAttempts = 16;

// Both files under one fresh stem. The error is the OS cause alone ("Permission denied"), so
// the caller says what the files were for; nothing is left behind on failure.
std::expected<CaptureFiles, std::string> create_capture_files(const CaptureNaming& naming);

// "{pid}-{nanos}" in decimal (all 128 bits of `nanos`).
std::string capture_stem(std::uint32_t pid, unsigned __int128 nanos);
// `dir` / `pattern` with its first "{}" replaced by `stem`.
std::filesystem::path capture_path(const std::filesystem::path& dir, std::string_view pattern,
                                   std::string_view stem);

// At most `cap` bytes from the start of the open file `fd`, whatever its offset; nullopt on a
// read error.
std::optional<std::string> read_fd_capped(int fd, std::size_t cap);
// At most `cap` bytes from the start of the file at `path`; nullopt when it cannot be opened
// (a folder included) or read.
std::optional<std::string> read_file_capped(const std::filesystem::path& path, std::size_t cap);
// Deletes the file; every error is ignored.
void remove_quietly(const std::filesystem::path& path);

}  // namespace runtime
