#include "local_control/commands.hpp"

#include "context/opener.hpp"
#include "local_control/runtime.hpp"

namespace local_control {

bool is_loopback_url(const std::string& url) {
    for (const char* host : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:",
                             "http://localhost/", "http://[::1]:", "http://[::1]/"})
        if (url.starts_with(host)) return true;
    return false;
}

app::CommandResult cmd_get_local_control_status(const app::AppHandle& h) {
    auto rt = h.local_control();
    if (!rt) {
        nlohmann::ordered_json j;
        j["status"] = "disabled";
        return j;
    }
    return rt->status();
}

app::CommandResult cmd_open_local_control_docs(const app::AppHandle& h) {
    auto rt = h.local_control();
    nlohmann::ordered_json status = rt ? rt->status() : nlohmann::ordered_json::object();
    const bool running = status.value("status", std::string()) == "running";
    const std::string url = status.value("apiDocsUrl", std::string());
    if (!running || url.empty()) return std::unexpected("本地控制服务未运行");
    if (!is_loopback_url(url)) return std::unexpected("文档地址不是本机回环地址");
    if (auto r = shell::open_url(url); !r) return std::unexpected(r.error());
    return nlohmann::ordered_json(nullptr);
}

app::CommandResult cmd_open_orvo_project_page(const app::AppHandle&) {
    if (auto r = shell::open_url(kOrvoProjectPage); !r) return std::unexpected(r.error());
    return nlohmann::ordered_json(nullptr);
}

}  // namespace local_control
