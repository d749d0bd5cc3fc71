#pragma once
// The one temporary folder of the tests: a fresh directory under the system temporary folder,
// removed with everything in it when the object goes. Small file helpers beside it.
#include <filesystem>
#include <string>

namespace tests {

class TempDir {
  public:
    // `prefix` names the folder ("pw-<prefix>-XXXXXX") so a leftover says which suite made it.
    explicit TempDir(const std::string& prefix = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
std::string slurp(const std::filesystem::path& p);
// Writes `bytes` as the whole file.
void spit(const std::filesystem::path& p, const std::string& bytes);
// The permission bits (0777 mask).
unsigned mode_of(const std::filesystem::path& p);

}  // namespace tests
