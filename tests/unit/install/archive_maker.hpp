#pragma once
// Archives built in the test with libarchive's writer, hostile ones included: the writer puts
// down whatever path, link, type and mode it is given.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tests {

struct ArchiveEntry {
    enum class Kind { File, Dir, Symlink, Hardlink, CharDevice, BlockDevice, Fifo };
    std::string path;
    Kind kind = Kind::File;
    std::string data;         // a file's content
    std::uint64_t zeros = 0;  // zero bytes after `data`, streamed (for large entries)
    std::string link;         // a link's target
    unsigned mode = 0644;     // permission bits, special bits included
    std::int64_t mtime = 1'600'000'000;
    std::int64_t uid = 0;
};

ArchiveEntry file(std::string path, std::string data, unsigned mode = 0644);
ArchiveEntry folder(std::string path, unsigned mode = 0755);
ArchiveEntry symlink(std::string path, std::string target);
ArchiveEntry hardlink(std::string path, std::string target);
ArchiveEntry special(std::string path, ArchiveEntry::Kind kind);

// A gzip-compressed tar (pax where needed) of `entries`.
void write_tar_gz(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries);
// The same tar without compression.
void write_tar(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries);
// A ZIP archive; `store` writes entries uncompressed (so their bytes can be found and damaged).
void write_zip(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries,
               bool store = false);
// `bytes` gzip-compressed, written to `out` (for hand-made tar streams).
void write_gzip(const std::filesystem::path& out, std::string_view bytes);
// One ustar header block for a regular file claiming `size` bytes (no data follows).
std::string ustar_header(std::string_view name, std::uint64_t size);

// What lies under `root` (links not followed), `skip` left out: relative path to a description
// of type, mode, content or link target. Equal snapshots mean nothing there changed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root,
                                            const std::string& skip = "");

// The process umask, read without changing it for longer than two calls.
unsigned current_umask();

}  // namespace tests
