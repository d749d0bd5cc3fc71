#pragma once
// The user's download proxies (URL prefixes put in front of upstream addresses, channels.proxies
// of the configuration): the rule for an acceptable address, the list as the Environment page
// shows it, and the commands that read and edit it.
#include "context/command_result.hpp"
#include "context/handle.hpp"
#include "context/state.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <vector>

namespace download {

// The address shown as the direct (first, read-only) download channel.
inline constexpr const char* kDirectReleasesUrl = "https://github.com/Genymobile/scrcpy/releases";

// The normalised address (trimmed, trailing "/" removed), or the refusal text: "地址不能为空",
// "地址必须以 http:// 或 https:// 开头" (lower-case scheme exactly), "地址缺少主机名",
// "地址中不能包含空格" (any Unicode white space), checked in that order.
std::expected<std::string, std::string> validate_proxy_address(const std::string& text);

// The reply of the three list commands.
struct ProxyList {
    std::string direct = kDirectReleasesUrl;
    std::vector<std::string> proxies;  // channels.proxies as stored, every entry

    // {"direct", "proxies"} in that order.
    nlohmann::ordered_json to_json() const;
};

// The list from the current configuration (channels.proxies copied under AppState.config).
ProxyList proxy_list(app::AppState& state);

// get_proxy_list: the ProxyList.
app::CommandResult cmd_get_proxy_list(const app::AppHandle& h);
// add_proxy_address: validates `url` ("proxy.invalid" with the refusal text), refuses an address
// already listed byte for byte ("proxy.duplicate"), appends the normalised form and saves under
// the configuration write gate ("config.saveFailed"). Answers the list after the change.
app::CommandResult cmd_add_proxy_address(const app::AppHandle& h, const std::string& url);
// remove_proxy_address: removes every entry equal to `url` exactly (neither trimmed nor
// normalised), "proxy.notFound" when none is; saves like add. Answers the list after the change.
app::CommandResult cmd_remove_proxy_address(const app::AppHandle& h, const std::string& url);

}  // namespace download
