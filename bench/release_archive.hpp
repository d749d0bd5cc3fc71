#pragma once
// The release archive the install benchmarks work on: about 30 MB compressed (60 MB unpacked),
// three programs and a few small files under one top folder, as a scrcpy release is laid out.
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

namespace bench_release {

inline constexpr const char* kTop = "scrcpy-linux-x86_64-v5.0.1/";

// Bytes of four bits of entropy each: deflate halves them, about as it does machine code.
inline std::string noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0x0f);
    return s;
}

inline void add(archive* a, const std::string& path, const std::string& data, unsigned mode) {
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, path.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, mode);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(e, 1'700'000'000, 0);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
}

// Writes the archive as a gzip-compressed tar to `file`.
inline void write(const std::filesystem::path& file) {
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    archive_write_open_filename(a, file.c_str());
    const std::string top = kTop;
    add(a, top + "scrcpy", noise(24'000'000, 1), 0755);
    add(a, top + "adb", noise(28'000'000, 2), 0755);
    add(a, top + "scrcpy-server", noise(8'000'000, 3), 0644);
    for (int i = 0; i < 20; ++i)
        add(a, top + "doc/page" + std::to_string(i), std::string(20'000, 'd'), 0644);
    archive_write_close(a);
    archive_write_free(a);
}

}  // namespace bench_release
