#include "foundation/ui_message.hpp"

namespace ui_message {

UserError UserError::make(std::string_view code) {
    return UserError{std::string(code), std::nullopt, std::nullopt};
}

UserError UserError::from(std::string text) {
    return UserError{"error.internal", std::nullopt, std::move(text)};
}

UserError UserError::with_detail(std::string d) && {
    detail = std::move(d);
    return std::move(*this);
}

UserError UserError::with_detail(std::string d) const& {
    UserError copy = *this;
    copy.detail = std::move(d);
    return copy;
}

UserError UserError::with_params(nlohmann::ordered_json p) && {
    params = std::move(p);
    return std::move(*this);
}

nlohmann::ordered_json UserError::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["code"] = code;
    if (params) j["params"] = *params;
    if (detail) j["detail"] = *detail;
    return j;
}

nlohmann::json UserError::to_ipc_error() const {
    nlohmann::json j = nlohmann::json::object();
    j["code"] = code;
    // Converted value by value, never through text: a round trip through dump() would throw on a
    // parameter holding invalid UTF-8 (for example a name read from a device), and building the
    // rejection must not fail.
    if (params) j["params"] = nlohmann::json(*params);
    if (detail) j["detail"] = *detail;
    return j;
}

UserMessage UserMessage::make(std::string_view code) {
    return UserMessage{std::string(code), std::nullopt};
}

UserMessage UserMessage::with_params(nlohmann::ordered_json p) && {
    params = std::move(p);
    return std::move(*this);
}

nlohmann::ordered_json UserMessage::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["code"] = code;
    if (params) j["params"] = *params;
    return j;
}

nlohmann::ordered_json ChannelView::to_json() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (kind == Kind::Official) {
        j["kind"] = "official";
    } else {
        j["kind"] = "proxy";
        j["url"] = url;
    }
    return j;
}

void to_json(nlohmann::ordered_json& j, const UserError& e) {
    j = e.to_json();
}
void to_json(nlohmann::json& j, const UserError& e) {
    j = e.to_ipc_error();
}
void to_json(nlohmann::ordered_json& j, const UserMessage& m) {
    j = m.to_json();
}
void to_json(nlohmann::json& j, const UserMessage& m) {
    j = nlohmann::json(m.to_json());
}
void to_json(nlohmann::ordered_json& j, const ChannelView& c) {
    j = c.to_json();
}
void to_json(nlohmann::json& j, const ChannelView& c) {
    j = nlohmann::json(c.to_json());
}

}  // namespace ui_message
