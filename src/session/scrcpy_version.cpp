// scrcpy version texts, their comparison, and the version installed in a scrcpy folder.
#include "session/scrcpy_version.hpp"

#include "context/tool_folder.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "runtime/child_process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <csignal>

namespace scrcpy {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

// The white-space separated words of one line (valid UTF-8).
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < line.size()) {
        const auto step = text::decode_utf8(line.substr(i));
        const bool space = step.valid && text::is_white_space(step.cp);
        if (space && in_word) words.push_back(line.substr(start, i - start));
        if (!space && !in_word) start = i;
        in_word = !space;
        i += step.len;
    }
    if (in_word) words.push_back(line.substr(start));
    return words;
}

struct VersionRun {
    std::string out;
    std::string err;
};

void append_capped(std::string& into, const std::string& chunk) {
    if (into.size() < kVersionOutputCap)
        into.append(chunk, 0, std::min(chunk.size(), kVersionOutputCap - into.size()));
}

// Runs `program --version` within timing.limit. None when it cannot start or does not end in
// time (its process group is then killed); otherwise what it printed, whatever its exit status.
std::optional<VersionRun> run_version_query(const std::filesystem::path& program,
                                            const VersionTiming& timing) {
    runtime::SpawnOptions opts;
    opts.program = program.string();
    opts.args = {"--version"};
    opts.stdin_stream = runtime::Stdio::null();
    opts.stdout_stream = runtime::Stdio::pipe();
    opts.stderr_stream = runtime::Stdio::pipe();
    opts.own_process_group = true;
    auto spawned = runtime::ChildProcess::spawn(opts);
    if (!spawned) {
        logger::warn("env",
                     fmt::format("无法运行 scrcpy --version，版本未知：{}", spawned.error()));
        return std::nullopt;
    }
    runtime::ChildProcess child = std::move(*spawned);

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + timing.limit;
    auto left = [&] {
        return std::max(
            std::chrono::milliseconds(0),
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()));
    };
    VersionRun run;
    std::string out_chunk, err_chunk;
    auto pump = [&](std::chrono::milliseconds wait) {
        out_chunk.clear();
        err_chunk.clear();
        const bool open = child.pump(wait, out_chunk, err_chunk);
        append_capped(run.out, out_chunk);
        append_capped(run.err, err_chunk);
        return open;
    };

    while (!child.try_wait()) {
        if (left().count() == 0) {
            // The leader is not reaped yet, so its pid still names this group and nobody else's.
            child.kill_group(SIGKILL);
            child.kill(SIGKILL);
            child.wait();
            logger::warn("env", fmt::format("scrcpy --version 超过 {} 毫秒未结束，已终止，版本未知",
                                            timing.limit.count()));
            return std::nullopt;
        }
        const auto step = std::min(timing.poll, left());
        // Both pipes closed before the exit: only the exit is left to wait for.
        if (!pump(step)) child.wait_for(std::min(timing.poll, left()));
    }
    // What the program wrote before it ended is in the pipes already. A helper it left behind
    // that still holds them bounds this only by the deadline; it is not signalled, since the
    // group it belongs to may be gone and its number taken by another.
    while (pump(std::min(timing.poll, left())) && left().count() > 0) {
    }
    pump(std::chrono::milliseconds(0));
    return run;
}

// The version in a folder named "scrcpy-{label}-" + optional "v" + version, for a folder that
// holds something; none otherwise.
std::optional<std::string> version_from_folder_name(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec || it == std::filesystem::directory_iterator()) return std::nullopt;
    auto platform = current();
    if (!platform) return std::nullopt;

    // "/a/scrcpy-…/" names the same folder as "/a/scrcpy-…".
    std::filesystem::path own = folder.lexically_normal();
    if (!own.has_filename()) own = own.parent_path();
    const std::string name = own.filename().string();
    const std::string prefix = fmt::format("scrcpy-{}-", platform->label);
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    if (rest.starts_with('v')) rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && (is_ascii_digit(rest[n]) || rest[n] == '.')) ++n;
    rest = rest.substr(0, n);
    while (rest.ends_with('.')) rest.remove_suffix(1);
    if (!is_version_like(rest)) return std::nullopt;
    return std::string(rest);
}

}  // namespace

bool is_version_like(std::string_view text) {
    if (text.empty() || !is_ascii_digit(text.front()) || !is_ascii_digit(text.back())) return false;
    if (text.find("..") != std::string_view::npos) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return is_ascii_digit(c) || c == '.'; });
}

std::optional<std::vector<std::uint64_t>> version_segments(std::string_view text) {
    if (!is_version_like(text)) return std::nullopt;
    std::vector<std::uint64_t> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        out.push_back(value);
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
    auto sa = version_segments(a);
    auto sb = version_segments(b);
    if (!sa || !sb) return std::nullopt;
    const std::size_t n = std::max(sa->size(), sb->size());
    sa->resize(n, 0);
    sb->resize(n, 0);
    return *sa <=> *sb;
}

std::optional<std::string> parse_version_output(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        const std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        const auto words = words_of(line);
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            if (!equals_ascii_ci(words[i], "scrcpy")) continue;
            std::string_view candidate = words[++i];
            while (candidate.starts_with('v')) candidate.remove_prefix(1);
            if (is_version_like(candidate)) return std::string(candidate);
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return std::nullopt;
}

std::optional<std::string> detect_installed_version(const std::filesystem::path& folder,
                                                    const VersionTiming& timing) {
    // An empty folder would make a bare "scrcpy" that the launcher looks up in PATH.
    const std::filesystem::path program = (folder.empty() ? "." : folder) / "scrcpy";
    std::error_code ec;
    if (std::filesystem::is_regular_file(program, ec)) {
        if (auto run = run_version_query(program, timing)) {
            if (auto v = parse_version_output(text::utf8_lossy(run->out))) return v;
            if (auto v = parse_version_output(text::utf8_lossy(run->err))) return v;
        }
    }
    return version_from_folder_name(folder);
}

}  // namespace scrcpy
