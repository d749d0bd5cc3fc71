#include "context/not_built.hpp"

#include <cstdio>
#include <mutex>
#include <set>

namespace app {

nlohmann::json not_built_error(const std::string& what) {
    note_not_built(what.c_str());
    nlohmann::ordered_json err;
    err["code"] = "error.internal";
    err["detail"] = "功能尚未提供：" + what;
    return err;
}

void note_not_built(const char* what) {
    static std::mutex mu;
    static std::set<std::string> seen;
    std::lock_guard lk(mu);
    if (seen.insert(what).second) std::fprintf(stderr, "panelwright: %s is not available in this build\n", what);
}

}  // namespace app
