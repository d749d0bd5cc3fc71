#include "context/scrcpy_args.hpp"

#include <charconv>

namespace scrcpy {

namespace {

bool with_value(std::string_view element, std::string_view flag) {
    return element.size() > flag.size() && element.starts_with(flag) && element[flag.size()] == '=';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

bool has_flag(const std::vector<std::string>& list, std::string_view flag) {
    for (const auto& e : list)
        if (e == flag || with_value(e, flag)) return true;
    return false;
}

std::optional<std::string> flag_value(const std::vector<std::string>& list, std::string_view flag) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& e = list[i];
        if (with_value(e, flag)) return e.substr(flag.size() + 1);
        if (e == flag) {
            if (i + 1 < list.size()) return list[i + 1];
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::int32_t> int_flag(const std::vector<std::string>& list, std::string_view flag) {
    auto value = flag_value(list, flag);
    if (!value || value->empty()) return std::nullopt;
    std::int32_t n = 0;
    const char* b = value->data();
    const char* e = b + value->size();
    auto [end, ec] = std::from_chars(b, e, n);
    if (ec != std::errc{} || end != e) return std::nullopt;
    return n;
}

std::vector<std::string> flat_tokens(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const auto& a : args) {
        std::size_t i = 0;
        while (i < a.size()) {
            while (i < a.size() && is_blank(a[i])) ++i;
            std::size_t j = i;
            while (j < a.size() && !is_blank(a[j])) ++j;
            if (j > i) out.emplace_back(a.substr(i, j - i));
            i = j;
        }
    }
    return out;
}

}  // namespace scrcpy
