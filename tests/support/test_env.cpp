#include "support/test_env.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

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

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

void install_fake_tools(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const fs::path bin = fs::path(PW_SOURCE_DIR) / "tests/fixtures/bin";
    for (const char* tool : {"adb", "scrcpy"}) {
        fs::copy_file(bin / "adb", dir / tool, fs::copy_options::overwrite_existing);
        fs::permissions(dir / tool, fs::perms::owner_all, fs::perm_options::add);
    }
}

void write_fake_scenario(const std::filesystem::path& dir, const nlohmann::json& scenario) {
    std::ofstream(dir / "fake-scenario.json") << scenario.dump();
}

std::vector<nlohmann::json> fake_tool_runs(const std::filesystem::path& dir) {
    std::vector<nlohmann::json> runs;
    std::ifstream in(dir / "fake-log.jsonl");
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) runs.push_back(nlohmann::json::parse(line));
    return runs;
}

LoopbackListener::LoopbackListener(bool listen_now) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    if (listen_now) ::listen(fd, 64);
}

LoopbackListener::~LoopbackListener() {
    ::close(fd);
}

}  // namespace tests
