// The argument tokenizers: the custom-argument tokens of the local control parameters, the
// scrcpy word split and flag lookups, and the number texts the argument builder writes. The
// input's first line is a flag name, the other lines the elements of an argument list; the whole
// input is also one custom-argument text and one number text.
#include "context/scrcpy_args.hpp"
#include "fuzz_check.hpp"
#include "local_control/params.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace params = local_control::params;

namespace {

bool ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void check_flat(const std::vector<std::string>& list) {
    std::string words;
    for (const auto& e : list)
        for (char c : e)
            if (!ascii_space(c)) words += c;
    std::string joined;
    for (const auto& t : scrcpy::flat_tokens(list)) {
        fuzz::check(!t.empty(), "an empty word");
        for (char c : t) fuzz::check(!ascii_space(c), "white space inside a word");
        joined += t;
    }
    fuzz::check(joined == words, "the words do not add up to the elements");
}

void check_flags(const std::vector<std::string>& list, std::string_view flag) {
    auto value = scrcpy::flag_value(list, flag);
    if (value) fuzz::check(scrcpy::has_flag(list, flag), "a flag value without the flag");
    auto n = scrcpy::int_flag(list, flag);
    std::optional<std::int32_t> want;
    if (value && !value->empty()) {
        std::int32_t v = 0;
        auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), v);
        if (ec == std::errc() && end == value->data() + value->size()) want = v;
    }
    // from_chars takes no "+"; the flag parser may, so only a number from_chars reads is held
    // against it.
    if (want) fuzz::check(n == want, "int_flag disagrees with the flag's value");
    if (n && !want)
        fuzz::check(!value->empty() && (*value)[0] == '+', "int_flag read a non-number");
}

void check_number(std::string_view s) {
    auto v = params::parse_number(s);
    if (!v) return;
    fuzz::check(std::isfinite(*v), "a number text read as a value that is not finite");
    std::string text = params::number_text(*v);
    fuzz::check(text.find_first_of("eE") == std::string::npos, "a number text in exponent form");
    auto back = params::parse_number(text);
    fuzz::check(back && (*back == *v || (*back == 0 && *v == 0)),
                "a number text does not read back as its value: " + text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t nl = in.find('\n');
    std::string_view flag = in.substr(0, nl);
    std::vector<std::string> list;
    while (nl != std::string_view::npos) {
        std::string_view rest = in.substr(nl + 1);
        std::size_t next = rest.find('\n');
        list.emplace_back(rest.substr(0, next));
        nl = next == std::string_view::npos ? next : nl + 1 + next;
    }
    check_flat(list);
    check_flags(list, flag);

    for (const auto& token : params::custom_tokens(in)) {
        if (auto f = params::flag_of(token))
            fuzz::check(!f->empty() && (*f)[0] == '-', "an option name without a dash");
    }
    (void)params::trim_js(in);
    check_number(in);
    check_number(flag);
    return 0;
}
