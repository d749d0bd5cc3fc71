#include "install/proxy.hpp"

#include "foundation/text.hpp"

namespace download {

std::expected<std::string, std::string> validate_proxy_address(const std::string& address) {
    const std::string t(text::trim(address));
    if (t.empty()) return std::unexpected(std::string("地址不能为空"));

    std::string rest;
    if (t.starts_with("https://"))
        rest = t.substr(8);
    else if (t.starts_with("http://"))
        rest = t.substr(7);
    else
        return std::unexpected(std::string("地址必须以 http:// 或 https:// 开头"));
    if (rest.find_first_not_of('/') == std::string::npos)
        return std::unexpected(std::string("地址缺少主机名"));

    if (text::has_white_space(t)) return std::unexpected(std::string("地址中不能包含空格"));

    std::string normalised = t;
    while (!normalised.empty() && normalised.back() == '/') normalised.pop_back();
    return normalised;
}

}  // namespace download
