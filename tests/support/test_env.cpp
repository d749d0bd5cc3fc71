#include "support/test_env.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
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
    const fs::path source = fs::path(PW_SOURCE_DIR) / "tests/fixtures/bin/adb";
    std::string script;
    {
        std::ifstream in(source, std::ios::binary);
        script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The interpreter found at configure time starts the tool directly; "env python3" may find a
    // version manager's shim, whose start-up alone can outlast a shrunk adb time-out.
    const std::string python = PW_TEST_PYTHON;
    const bool direct = !python.empty() && script.starts_with("#!/usr/bin/env python3\n");
    if (direct) script.replace(0, script.find('\n'), "#!" + python);
    for (const char* tool : {"adb", "scrcpy"}) {
        fs::copy_file(source, dir / tool, fs::copy_options::overwrite_existing);
        if (direct) std::ofstream(dir / tool, std::ios::binary | std::ios::trunc) << script;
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
