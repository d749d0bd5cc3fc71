#include "install/proxy.hpp"

#include <vector>

namespace download {

namespace {

bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Code points with their byte offsets; an invalid byte stands for itself (never white space).
struct Cp {
    char32_t cp;
    std::size_t at;
    std::size_t len;
};

std::vector<Cp> decode(const std::string& s) {
    std::vector<Cp> out;
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
        bool ok = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            ok = (cc >> 6) == 2;
            cp = (cp << 6) | (cc & 0x3f);
        }
        if (!ok) {
            out.push_back({0xFFFD, i, 1});
            ++i;
        } else {
            out.push_back({cp, i, len});
            i += len;
        }
    }
    return out;
}

}  // namespace

std::expected<std::string, std::string> validate_proxy_address(const std::string& text) {
    auto cps = decode(text);
    std::size_t b = 0, e = cps.size();
    while (b < e && is_white(cps[b].cp)) ++b;
    while (e > b && is_white(cps[e - 1].cp)) --e;
    if (b == e) return std::unexpected(std::string("地址不能为空"));
    const std::string t = text.substr(cps[b].at, cps[e - 1].at + cps[e - 1].len - cps[b].at);

    std::string rest;
    if (t.starts_with("https://"))
        rest = t.substr(8);
    else if (t.starts_with("http://"))
        rest = t.substr(7);
    else
        return std::unexpected(std::string("地址必须以 http:// 或 https:// 开头"));
    if (rest.find_first_not_of('/') == std::string::npos) return std::unexpected(std::string("地址缺少主机名"));

    for (std::size_t i = b; i < e; ++i)
        if (is_white(cps[i].cp)) return std::unexpected(std::string("地址中不能包含空格"));

    std::string normalised = t;
    while (!normalised.empty() && normalised.back() == '/') normalised.pop_back();
    return normalised;
}

}  // namespace download
