#include "install/proxy.hpp"

#include "context/config_update.hpp"
#include "foundation/text.hpp"
#include "foundation/ui_message.hpp"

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

nlohmann::ordered_json ProxyList::to_json() const {
    nlohmann::ordered_json j;
    j["direct"] = direct;
    j["proxies"] = proxies;
    return j;
}

ProxyList proxy_list(app::AppState& state) {
    ProxyList list;
    list.proxies = state.config.with([](config::AppConfig& c) { return c.channels.proxies; });
    return list;
}

namespace {

using ListChange =
    std::function<std::expected<void, ui_message::UserError>(std::vector<std::string>& proxies)>;

// The frame of the two editing commands: the write gate for the whole cycle, the save pattern on
// the blocking pool, and the reply built after AppState.config was let go.
app::CommandResult change_proxies(const app::AppHandle& h, ListChange change) {
    auto reply = config::with_config_write(
        [h, change]() -> std::expected<nlohmann::ordered_json, ui_message::UserError> {
            auto saved = config::mutate_and_persist(
                h, [&](config::AppConfig& cfg) { return change(cfg.channels.proxies); });
            if (!saved) return std::unexpected(saved.error());
            return proxy_list(*h.state()).to_json();
        });
    if (!reply) return std::unexpected(reply.error());
    return *reply;
}

}  // namespace

app::CommandResult cmd_get_proxy_list(const app::AppHandle& h) {
    auto state = h.state();
    if (!state) return std::unexpected(std::string("应用状态尚未就绪"));
    return proxy_list(*state).to_json();
}

app::CommandResult cmd_add_proxy_address(const app::AppHandle& h, const std::string& url) {
    return change_proxies(
        h, [url](std::vector<std::string>& proxies) -> std::expected<void, ui_message::UserError> {
            auto normalised = validate_proxy_address(url);
            if (!normalised)
                return std::unexpected(
                    ui_message::UserError::make("proxy.invalid").with_detail(normalised.error()));
            for (const auto& p : proxies)
                if (p == *normalised)
                    return std::unexpected(ui_message::UserError::make("proxy.duplicate"));
            proxies.push_back(std::move(*normalised));
            return {};
        });
}

app::CommandResult cmd_remove_proxy_address(const app::AppHandle& h, const std::string& url) {
    return change_proxies(
        h, [url](std::vector<std::string>& proxies) -> std::expected<void, ui_message::UserError> {
            if (std::erase(proxies, url) == 0)
                return std::unexpected(ui_message::UserError::make("proxy.notFound"));
            return {};
        });
}

}  // namespace download
