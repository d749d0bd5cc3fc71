#include "local_control/commands.hpp"

#include "context/opener.hpp"
#include "local_control/runtime.hpp"

namespace local_control {

bool is_local_docs_url(const std::string& url) {
    return url.starts_with("http://127.0.0.1:") || url.starts_with("http://localhost:");
}

app::CommandResult cmd_get_local_control_status(const app::AppHandle& h) {
    if (auto rt = h.local_control()) return rt->status();
    nlohmann::ordered_json j;
    j["status"] = status_text(RuntimeStatusKind::Disabled);
    return j;
}

app::CommandResult cmd_open_local_control_docs(const app::AppHandle& h) {
    auto rt = h.local_control();
    const nlohmann::ordered_json status = rt ? rt->status() : nlohmann::ordered_json::object();
    if (status.value("status", std::string()) != "running")
        return std::unexpected(std::string("本地服务未运行。"));
    const std::string url = status.value("apiDocsUrl", std::string());
    if (!is_local_docs_url(url)) return std::unexpected(std::string("接口文档地址不可用。"));
    if (auto opened = shell::open_url(url); !opened) return std::unexpected(opened.error());
    return nlohmann::ordered_json(nullptr);
}

app::CommandResult cmd_open_orvo_project_page(const app::AppHandle&) {
    if (auto opened = shell::open_url(kOrvoProjectPage); !opened)
        return std::unexpected(opened.error());
    return nlohmann::ordered_json(nullptr);
}

}  // namespace local_control
