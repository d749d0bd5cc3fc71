#include "archive_maker.hpp"

#include "support/temp_dir.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace tests {

ArchiveEntry file(std::string path, std::string data, unsigned mode) {
    ArchiveEntry e;
    e.path = std::move(path);
    e.data = std::move(data);
    e.mode = mode;
    return e;
}

ArchiveEntry folder(std::string path, unsigned mode) {
    ArchiveEntry e;
    e.path = std::move(path);
    e.kind = ArchiveEntry::Kind::Dir;
    e.mode = mode;
    return e;
}

ArchiveEntry symlink(std::string path, std::string target) {
    ArchiveEntry e;
    e.path = std::move(path);
    e.kind = ArchiveEntry::Kind::Symlink;
    e.link = std::move(target);
    e.mode = 0777;
    return e;
}

ArchiveEntry hardlink(std::string path, std::string target) {
    ArchiveEntry e;
    e.path = std::move(path);
    e.kind = ArchiveEntry::Kind::Hardlink;
    e.link = std::move(target);
    return e;
}

ArchiveEntry special(std::string path, ArchiveEntry::Kind kind) {
    ArchiveEntry e;
    e.path = std::move(path);
    e.kind = kind;
    return e;
}

namespace {

void check(archive* a, int r, const char* what) {
    if (r < ARCHIVE_WARN)
        throw std::runtime_error(fmt::format("{}: {}", what, archive_error_string(a)));
}

void add_entries(archive* a, const std::vector<ArchiveEntry>& entries) {
    static const std::string kZeros(64 * 1024, '\0');
    for (const auto& in : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_copy_pathname(e, in.path.c_str());
        archive_entry_set_perm(e, in.mode & 07777);
        archive_entry_set_mtime(e, in.mtime, 0);
        archive_entry_set_uid(e, in.uid);
        archive_entry_set_gid(e, in.uid);
        using K = ArchiveEntry::Kind;
        switch (in.kind) {
            case K::File:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_size(e, static_cast<la_int64_t>(in.data.size() + in.zeros));
                break;
            case K::Dir:
                archive_entry_set_filetype(e, AE_IFDIR);
                break;
            case K::Symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_copy_symlink(e, in.link.c_str());
                break;
            case K::Hardlink:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_copy_hardlink(e, in.link.c_str());
                archive_entry_set_size(e, 0);
                break;
            case K::CharDevice:
                archive_entry_set_filetype(e, AE_IFCHR);
                archive_entry_set_rdev(e, makedev(1, 3));
                break;
            case K::BlockDevice:
                archive_entry_set_filetype(e, AE_IFBLK);
                archive_entry_set_rdev(e, makedev(7, 0));
                break;
            case K::Fifo:
                archive_entry_set_filetype(e, AE_IFIFO);
                break;
        }
        check(a, archive_write_header(a, e), "write header");
        if (in.kind == K::File) {
            if (!in.data.empty())
                check(a, static_cast<int>(archive_write_data(a, in.data.data(), in.data.size())),
                      "write data");
            for (std::uint64_t left = in.zeros; left > 0;) {
                const auto n = std::min<std::uint64_t>(left, kZeros.size());
                check(a, static_cast<int>(archive_write_data(a, kZeros.data(), n)), "write zeros");
                left -= n;
            }
        }
        archive_entry_free(e);
    }
}

void write_archive(const fs::path& out, const std::vector<ArchiveEntry>& entries, bool gzip,
                   bool zip, bool store) {
    archive* a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
        if (store) archive_write_set_format_option(a, "zip", "compression", "store");
    } else {
        archive_write_set_format_pax_restricted(a);
        if (gzip) archive_write_add_filter_gzip(a);
    }
    check(a, archive_write_open_filename(a, out.c_str()), "open");
    add_entries(a, entries);
    check(a, archive_write_close(a), "close");
    archive_write_free(a);
}

}  // namespace

void write_tar_gz(const fs::path& out, const std::vector<ArchiveEntry>& entries) {
    write_archive(out, entries, true, false, false);
}

void write_tar(const fs::path& out, const std::vector<ArchiveEntry>& entries) {
    write_archive(out, entries, false, false, false);
}

void write_zip(const fs::path& out, const std::vector<ArchiveEntry>& entries, bool store) {
    write_archive(out, entries, false, true, store);
}

void write_gzip(const fs::path& out, std::string_view bytes) {
    archive* a = archive_write_new();
    archive_write_set_format_raw(a);
    archive_write_add_filter_gzip(a);
    check(a, archive_write_open_filename(a, out.c_str()), "open");
    archive_entry* e = archive_entry_new();
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_pathname(e, "raw");
    check(a, archive_write_header(a, e), "write header");
    check(a, static_cast<int>(archive_write_data(a, bytes.data(), bytes.size())), "write data");
    archive_entry_free(e);
    check(a, archive_write_close(a), "close");
    archive_write_free(a);
}

std::string ustar_header(std::string_view name, std::uint64_t size) {
    std::string h(512, '\0');
    std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 100));
    auto put = [&](std::size_t at, std::size_t width, std::uint64_t v) {
        const auto text = fmt::format("{:0{}o}", v, width - 1);
        std::memcpy(h.data() + at, text.data(), width - 1);
    };
    put(100, 8, 0644);         // mode
    put(108, 8, 0);            // uid
    put(116, 8, 0);            // gid
    put(124, 12, size);        // size
    put(136, 12, 1600000000);  // mtime
    h[156] = '0';
    std::memcpy(h.data() + 257,
                "ustar\0"
                "00",
                8);
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    const auto text = fmt::format("{:06o}", sum);
    std::memcpy(h.data() + 148, text.data(), 6);
    h[154] = '\0';
    h[155] = ' ';
    return h;
}

std::map<std::string, std::string> snapshot(const fs::path& root, const std::string& skip) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto rel = it->path().lexically_relative(root).string();
        if (!skip.empty() && (rel == skip || rel.starts_with(skip + "/"))) {
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string what = fmt::format("{:o}", st.st_mode);
        if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(it->path()).string();
        if (S_ISREG(st.st_mode)) what += " " + slurp(it->path());
        out[rel] = what;
    }
    return out;
}

unsigned current_umask() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("Umask:"))
            return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
    ADD_FAILURE() << "no Umask line in /proc/self/status";
    return 022;
}

}  // namespace tests
