#pragma once
// A fresh directory under the system temporary folder, removed with everything in it.
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace foundation_test {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pw-foundation-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::string out;
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

inline void spit(const std::filesystem::path& p, const std::string& bytes) {
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline unsigned mode_of(const std::filesystem::path& p) {
    return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777u;
}

}  // namespace foundation_test

#include "foundation/logger.hpp"

namespace foundation_test {

// The process log sink is set once per process; the tests of this program share one, writing
// into this folder (never removed while the program runs).
inline std::filesystem::path global_log_dir() {
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pw-foundation-log-XXXXXX").string();
        std::filesystem::path root = ::mkdtemp(tmpl.data());
        logger::SINK.set(std::make_unique<logger::LogSink>(logger::log_dir(root), 7));
        return logger::log_dir(root);
    }();
    return dir;
}

// Everything the shared sink wrote so far.
inline std::string global_log_text() {
    std::string all;
    auto dir = global_log_dir();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) all += slurp(e.path());
    return all;
}

}  // namespace foundation_test
