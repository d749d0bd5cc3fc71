#include "context/command_result.hpp"

namespace app {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

nlohmann::ordered_json page_value(const CommandError& error) {
    return std::visit(
        Overloaded{
            [](const ui_message::UserError& e) { return nlohmann::ordered_json(e.to_ipc_error()); },
            [](const std::string& text) { return nlohmann::ordered_json(text); },
            [](const app_update::AppUpdateError& e) {
                nlohmann::ordered_json j;
                j["kind"] = e.kind;
                j["message"] = e.message;
                return j;
            },
        },
        error.value());
}

std::string CommandError::dump() const {
    return page_value(*this).dump();
}

}  // namespace app
