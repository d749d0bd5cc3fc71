#pragma once
// The one way a fuzz target reports a broken property: the message on standard error, then
// abort(), which libFuzzer records as a crash and saves the input that caused it.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void fail(std::string_view what) {
    std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()),
                 what.data());
    std::abort();
}

inline void check(bool ok, std::string_view what) {
    if (!ok) fail(what);
}

}  // namespace fuzz
