#pragma once
// scrcpy versions: what counts as a version text, how two of them compare, and which version is
// installed in a scrcpy folder (asked of the program itself, else read from the folder's name).
//
// Threading: detect_installed_version blocks for up to its time limit while scrcpy runs, so it
// belongs on the blocking pool; it holds no lock. The rest is pure.
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrcpy {

// True for a non-empty text of ASCII digits and full stops that starts and ends with a digit and
// has no two full stops in a row ("5.0.1", "12"; not "5..1", ".5", "5.", "v5", "5.0-rc1").
bool is_version_like(std::string_view text);

// The full-stop separated numbers of a version-like text; none when the text is not version-like
// or a number does not fit in 64 bits.
std::optional<std::vector<std::uint64_t>> version_segments(std::string_view text);

// `a` against `b`, number by number from the left, the shorter one padded with zeros (5.0 equals
// 5.0.0, 5.10 is newer than 5.9); none when either has no segments.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

// The version in scrcpy's "--version" output: on any line, the word after a word "scrcpy" (in any
// ASCII case) with its leading "v"s removed, when that is version-like. Words are separated by
// white space and never span lines; a word after "scrcpy" is consumed even when it is no
// version. None when no line has one.
std::optional<std::string> parse_version_output(std::string_view text);

// Bounds of the "--version" query. The defaults are the production values; tests shrink them.
struct VersionTiming {
    // The whole run, from the start to the last byte read. A scrcpy still running then is
    // killed with its process group and the query has no answer.
    std::chrono::milliseconds limit{5000};
    // How long one wait for output lasts before the exit is checked again.
    std::chrono::milliseconds poll{25};
};

// At most this many bytes of each output stream are kept; the rest is read and dropped so the
// program never blocks on a full pipe. A version is on the first lines.
inline constexpr std::size_t kVersionOutputCap = 65'536;

// The scrcpy version installed in `folder`:
// 1. when "scrcpy" in the folder is a regular file, it is run as `scrcpy --version` (argument
//    vector, no shell, its own process group, standard input on /dev/null, both outputs piped,
//    working directory and environment inherited), bounded by `timing`; its standard output and
//    then its standard error, whatever the exit status, go through parse_version_output;
// 2. failing that, when the folder holds at least one entry and this platform is supported, the
//    folder's own name "scrcpy-{label}-" + optional "v" + version ("scrcpy-linux-x86_64-v5.0.1");
// 3. otherwise none.
// A start failure or time-out is logged WARN under "env" and leads to step 2.
std::optional<std::string> detect_installed_version(const std::filesystem::path& folder,
                                                    const VersionTiming& timing = {});

}  // namespace scrcpy
