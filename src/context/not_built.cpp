#include "context/not_built.hpp"

#include <cstdio>
#include <mutex>
#include <set>

namespace app {

void note_not_built(std::string_view what) {
    static std::mutex mu;
    static std::set<std::string, std::less<>> seen;
    std::lock_guard lk(mu);
    if (seen.emplace(what).second)
        std::fprintf(stderr, "panelwright: %.*s is not available in this build\n",
                     static_cast<int>(what.size()), what.data());
}

std::string not_built_text(std::string_view what) {
    note_not_built(what);
    return "功能尚未提供：" + std::string(what);
}

}  // namespace app
