// scrcpy version texts: the input is two texts separated by the first newline. Comparison is
// checked as an order (antisymmetric, reflexive, agreeing with the segments it is defined by),
// and a version found in "--version" output is always version-like.
#include "fuzz_check.hpp"
#include "session/scrcpy_version.hpp"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

std::strong_ordering by_segments(std::vector<std::uint64_t> a, std::vector<std::uint64_t> b) {
    std::size_t n = std::max(a.size(), b.size());
    a.resize(n, 0);
    b.resize(n, 0);
    return a <=> b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t nl = in.find('\n');
    std::string_view a = in.substr(0, nl);
    std::string_view b = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

    auto sa = scrcpy::version_segments(a);
    auto sb = scrcpy::version_segments(b);
    if (sa) fuzz::check(scrcpy::is_version_like(a), "segments of a text that is not version-like");
    auto ab = scrcpy::compare_versions(a, b);
    auto ba = scrcpy::compare_versions(b, a);
    fuzz::check(ab.has_value() == (sa && sb), "a comparison without segments on both sides");
    fuzz::check(ab.has_value() == ba.has_value(), "comparison defined one way only");
    if (ab) {
        fuzz::check(*ba == (0 <=> *ab), "comparison not antisymmetric");
        fuzz::check(*ab == by_segments(*sa, *sb), "comparison disagrees with the segments");
        fuzz::check(scrcpy::compare_versions(a, a) == std::strong_ordering::equal,
                    "a version unequal to itself");
    }
    if (auto v = scrcpy::parse_version_output(in)) {
        fuzz::check(scrcpy::is_version_like(*v), "a found version that is not version-like");
        fuzz::check(in.find(*v) != std::string_view::npos, "a found version not in the output");
    }
    return 0;
}
