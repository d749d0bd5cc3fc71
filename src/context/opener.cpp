#include "context/opener.hpp"

#include "runtime/child_process.hpp"
#include "runtime/seam.hpp"

#include <fmt/format.h>

namespace shell {

namespace {

std::vector<std::string> default_opener() {
    return {"xdg-open"};
}
runtime::Seam<std::vector<std::string>> g_opener(default_opener);

std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::expected<void, std::string> run_opener(const std::string& target) {
    std::vector<std::string> argv = *g_opener.get();
    argv.push_back(target);
    runtime::SpawnOptions opts;
    opts.program = argv.front();
    opts.args.assign(argv.begin() + 1, argv.end());
    // Standard streams on /dev/null (the options' default): the opener never talks to ours.
    auto child = runtime::ChildProcess::spawn(opts);
    if (!child) return std::unexpected(child.error());
    const int code = child->wait();
    if (child->wait_error()) return std::unexpected(*child->wait_error());
    if (code == 0 && !child->term_signal()) return {};
    std::string cmdline;
    for (std::size_t i = 0; i < argv.size(); ++i) cmdline += (i ? " " : "") + quote(argv[i]);
    std::string how = child->term_signal() ? fmt::format("signal: {}", *child->term_signal())
                                           : fmt::format("exit status: {}", code);
    return std::unexpected(fmt::format("Launcher {} failed with {}", cmdline, how));
}

std::expected<void, std::string> wrap(std::expected<void, std::string> r) {
    if (r) return {};
    return std::unexpected(fmt::format("系统未能交给默认处理器（{}）", r.error()));
}

}  // namespace

void set_opener(std::vector<std::string> argv_prefix) {
    g_opener.set(std::move(argv_prefix));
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
