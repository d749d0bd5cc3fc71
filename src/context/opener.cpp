#include "context/opener.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace shell {

namespace {

std::mutex g_mu;
std::vector<std::string> g_opener{"xdg-open"};

std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::expected<void, std::string> run_opener(const std::string& target) {
    std::vector<std::string> argv;
    {
        std::lock_guard lk(g_mu);
        argv = g_opener;
    }
    argv.push_back(target);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return std::unexpected(fmt::format("{} (os error {})", std::strerror(rc), rc));

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(fmt::format("{} (os error {})", std::strerror(errno), errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    std::string cmdline;
    for (std::size_t i = 0; i < argv.size(); ++i) cmdline += (i ? " " : "") + quote(argv[i]);
    std::string how = WIFEXITED(status) ? fmt::format("exit status: {}", WEXITSTATUS(status))
                                        : fmt::format("signal: {}", WTERMSIG(status));
    return std::unexpected(fmt::format("Launcher {} failed with {}", cmdline, how));
}

std::expected<void, std::string> wrap(std::expected<void, std::string> r) {
    if (r) return {};
    return std::unexpected(fmt::format("系统未能交给默认处理器（{}）", r.error()));
}

}  // namespace

void set_opener(std::vector<std::string> argv_prefix) {
    std::lock_guard lk(g_mu);
    g_opener = std::move(argv_prefix);
}

std::expected<void, std::string> open_dir(const std::filesystem::path& path) {
    // xdg-open has no "--" separator: an absolute path can never be taken for one of its options.
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    if (ec) abs = path;
    return wrap(run_opener(abs.string()));
}

std::expected<void, std::string> open_url(const std::string& url) {
    if (!url.empty() && url.front() == '-')
        return wrap(std::unexpected(fmt::format("拒绝以连字符开头的地址 {}", quote(url))));
    return wrap(run_opener(url));
}

}  // namespace shell
