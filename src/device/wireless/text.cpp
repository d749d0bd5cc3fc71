#include "device/wireless/text.hpp"

#include <fmt/format.h>

namespace wireless::text {

namespace {

bool is_white(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool white_space_at(std::string_view s, std::size_t& len) {
    if (s.empty()) return false;
    auto b0 = static_cast<unsigned char>(s[0]);
    std::uint32_t cp = 0;
    if (b0 < 0x80) {
        cp = b0;
        len = 1;
    } else if ((b0 & 0xE0) == 0xC0 && s.size() >= 2) {
        cp = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[1]) & 0x3Fu);
        len = 2;
    } else if ((b0 & 0xF0) == 0xE0 && s.size() >= 3) {
        cp = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[1]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(s[2]) & 0x3Fu);
        len = 3;
    } else {
        return false;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return false;
    }
    return is_white(cp);
}

std::string_view trim(std::string_view s) {
    std::size_t len = 0;
    while (white_space_at(s, len)) s.remove_prefix(len);
    while (!s.empty()) {
        // Step back over at most three continuation bytes to the start of the last code point.
        std::size_t start = s.size() - 1;
        for (int i = 0; i < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80;
             ++i) {
            --start;
        }
        std::string_view last = s.substr(start);
        if (!white_space_at(last, len) || len != last.size()) break;
        s.remove_suffix(len);
    }
    return s;
}

std::string trimmed(std::string_view s) {
    return std::string(trim(s));
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view s) {
    std::array<std::uint8_t, 4> out{};
    for (int i = 0; i < 4; ++i) {
        std::size_t dot = i < 3 ? s.find('.') : s.size();
        if (dot == std::string_view::npos) return std::nullopt;
        std::string_view part = s.substr(0, dot);
        if (part.empty() || part.size() > 3) return std::nullopt;
        if (part.size() > 1 && part[0] == '0') return std::nullopt;
        auto v = parse_decimal(part, 255);
        if (!v) return std::nullopt;
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(*v);
        s.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    if (!s.empty()) return std::nullopt;
    return out;
}

std::string format_ipv4(const std::array<std::uint8_t, 4>& a) {
    return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]);
}

std::optional<std::uint32_t> parse_decimal(std::string_view s, std::uint32_t max) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > max) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace wireless::text
