// Archive extraction over any bytes. An input that starts with "PK" is unpacked as a ZIP
// archive; any other input is taken as a bare tar stream and gzip-compressed here first, so the
// mutations reach the tar entries instead of breaking the gzip stream. Beyond not crashing: no
// entry lands outside the destination, every link under it stays inside, and nothing unpacked
// is a device, pipe or socket or carries a set-user-id, set-group-id or sticky bit.
//
// Each run unpacks into a fresh folder of one temporary folder of this process (under /dev/shm
// when it exists, for speed), removed again after the run.
#include "install/extract.hpp"
#include "fuzz_check.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path root;
    Scratch() {
        std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
        std::string pattern = base + "/pw-fuzz-extract-XXXXXX";
        if (!::mkdtemp(pattern.data())) fuzz::fail("cannot make the scratch folder");
        root = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

bool write_file(const fs::path& path, std::string_view bytes, bool gzip) {
    if (!gzip) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    }
    gzFile gz = gzopen(path.c_str(), "wb1");
    if (!gz) return false;
    bool ok = bytes.empty() || gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size())) ==
                                   static_cast<int>(bytes.size());
    return gzclose(gz) == Z_OK && ok;
}

void check_tree(const fs::path& root, const fs::path& dest) {
    // Only the archive and the destination may be in the scratch folder after a run.
    for (const auto& e : fs::directory_iterator(root)) {
        auto name = e.path().filename();
        if (name != "archive" && name != "dest")
            fuzz::fail("an entry landed outside the destination: " + name.string());
    }
    if (!fs::exists(fs::symlink_status(dest))) return;
    if (auto leaving = download::link_leaving(dest))
        fuzz::fail("a link leaves the destination: " + leaving->string());
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dest, fs::directory_options::none, ec), end; it != end;
         it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
            fuzz::fail("an unpacked entry that is no file, folder or link: " + it->path().string());
        if (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX))
            fuzz::fail("an unpacked entry kept a special mode bit: " + it->path().string());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fs::path& root = scratch().root;
    fs::path archive = root / "archive";
    fs::path dest = root / "dest";
    bool zip = bytes.substr(0, 2) == "PK";
    if (!write_file(archive, bytes, !zip)) fuzz::fail("cannot write the archive");

    // Small caps keep a run short; the checks against the caps are the same code.
    download::ExtractLimits limits{.max_bytes = 1 << 20, .max_entries = 256};
    (void)download::extract_archive(archive, zip ? "zip" : "tar.gz", dest, {}, limits);
    check_tree(root, dest);
    (void)download::find_payload_root(dest);

    std::error_code ec;
    fs::remove_all(dest, ec);
    for (const auto& e : fs::directory_iterator(root, ec))
        if (e.path().filename() != "archive") fs::remove_all(e.path(), ec);
    return 0;
}
