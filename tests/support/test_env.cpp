#include "support/test_env.hpp"

#include <cstdlib>

namespace tests {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

void install_fake_tools(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const fs::path bin = fs::path(PW_SOURCE_DIR) / "tests/fixtures/bin";
    for (const char* tool : {"adb", "scrcpy"}) {
        fs::copy_file(bin / "adb", dir / tool, fs::copy_options::overwrite_existing);
        fs::permissions(dir / tool, fs::perms::owner_all, fs::perm_options::add);
    }
}

}  // namespace tests
