#include "local_control/errors.hpp"

#include "foundation/logger.hpp"

#include <fmt/format.h>

#include <array>

namespace local_control {

namespace {

struct Row {
    std::string_view code;
    int status;
    bool retryable;
    std::string_view message;
};

// In the order of ControlError::Code.
constexpr std::array<Row, 10> kRows{{
    {"invalid_request", 400, false, "请求格式不正确。"},
    {"unauthorized", 401, false, "访问凭据无效或已撤销。"},
    {"forbidden", 403, false, "当前来源无权访问本地控制服务。"},
    {"device_not_found", 404, false, "设备不存在。"},
    {"device_unavailable", 409, true, "设备当前不可连接。"},
    {"operation_conflict", 409, true, "设备操作正在处理中。"},
    {"operation_failed", 422, true, "设备操作失败，请查看 Panelwright 运行日志。"},
    {"rate_limited", 429, true, "请求过于频繁，请稍后重试。"},
    {"service_unavailable", 503, true, "本地控制服务暂不可用。"},
    {"internal_error", 500, true, "本地控制服务发生内部错误。"},
}};

const Row& row(ControlError::Code c) {
    return kRows[static_cast<std::size_t>(c)];
}

}  // namespace

std::string_view ControlError::code_text() const {
    return row(code_).code;
}
int ControlError::http_status() const {
    return row(code_).status;
}
bool ControlError::retryable() const {
    return row(code_).retryable;
}
std::string_view ControlError::message() const {
    return row(code_).message;
}

nlohmann::ordered_json ControlError::body() const {
    nlohmann::ordered_json j;
    j["code"] = std::string(code_text());
    j["message"] = std::string(message());
    j["retryable"] = retryable();
    return j;
}

ControlError ControlError::from_user_error(const ui_message::UserError& e) {
    const std::string& code = e.code;
    if (e.detail)
        logger::warn("local-control", fmt::format("设备操作失败（{}）：{}", code, *e.detail));
    if (code == "device.notFound" || code == "session.deviceNotFound")
        return Code::device_not_found;
    if (code == "session.deviceOffline" || code == "session.connectionUnknown")
        return Code::device_unavailable;
    if (code == "session.alreadyRunning") return Code::operation_conflict;
    if (code == "session.environmentNotReady" || code == "session.linkFailed" ||
        code == "session.startFailed" || code == "session.stopFailed")
        return Code::operation_failed;
    return Code::internal_error;
}

}  // namespace local_control
