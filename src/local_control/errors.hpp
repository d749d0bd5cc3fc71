#pragma once
// The error model of the local control interface: ten codes, each with its HTTP status, whether a
// client may retry, and a fixed message. Nothing else of a failure (a user error's detail, an I/O
// error) ever reaches a client; such details go to the log.
#include "foundation/ui_message.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace local_control {

class ControlError {
  public:
    enum class Code {
        invalid_request,
        unauthorized,
        forbidden,
        device_not_found,
        device_unavailable,
        operation_conflict,
        operation_failed,
        rate_limited,
        service_unavailable,
        internal_error,
    };

    constexpr ControlError(Code code) : code_(code) {}  // NOLINT: a code is an error

    Code code() const { return code_; }
    // The code as it is sent ("invalid_request", …).
    std::string_view code_text() const;
    int http_status() const;
    bool retryable() const;
    std::string_view message() const;

    // {"code","message","retryable"}, in this order.
    nlohmann::ordered_json body() const;

    // The error a session or device failure becomes at the interface; logs WARN
    // "设备操作失败（{code}）：{detail}" under "local-control" when the user error has a detail.
    static ControlError from_user_error(const ui_message::UserError& e);

    bool operator==(const ControlError&) const = default;

  private:
    Code code_;
};

}  // namespace local_control
