#include "support/proc_stat.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tests {

std::optional<ProcStat> proc_stat(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses, the last ')' ends it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    ProcStat s;
    if (!(rest >> s.state >> s.ppid >> s.pgrp)) return std::nullopt;
    return s;
}

int live_in_group(int pgrp) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto s = proc_stat(std::stoi(name));
        if (s && s->pgrp == pgrp && s->state != 'Z' && s->state != 'X') ++n;
    }
    return n;
}

}  // namespace tests
