#include "context/args.hpp"
#include "foundation/text.hpp"

#include <fmt/format.h>

namespace app::args {

std::string invalid_args(const std::string& key, const std::string& command,
                         const std::string& reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string describe(const nlohmann::json& v) {
    return text::describe_json(v);
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
    return text::invalid_type(v, expected);
}

std::expected<const nlohmann::json*, std::string> Reader::present(const std::string& key) const {
    if (body_.is_binary())
        return std::unexpected(fail(
            key, fmt::format(
                     "command {} expected a value for key {} but the IPC call used a bytes payload",
                     command_, key)));
    if (body_.is_object()) {
        auto it = body_.find(key);
        if (it != body_.end()) return &*it;
    }
    return std::unexpected(
        fail(key, fmt::format("command {} missing required key {}", command_, key)));
}

std::expected<std::string, std::string> Reader::text(const std::string& key) const {
    auto v = present(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return std::unexpected(fail(key, invalid_type(**v, "a string")));
    return (*v)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> Reader::text_or_null(
    const std::string& key) const {
    if (body_.is_binary()) return std::unexpected(present(key).error());
    if (!body_.is_object()) return std::optional<std::string>{};
    auto it = body_.find(key);
    if (it == body_.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected(fail(key, invalid_type(*it, "a string")));
    return std::optional<std::string>(it->get<std::string>());
}

std::expected<bool, std::string> Reader::boolean(const std::string& key) const {
    auto v = present(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_boolean()) return std::unexpected(fail(key, invalid_type(**v, "a boolean")));
    return (*v)->get<bool>();
}

std::expected<std::uint32_t, std::string> Reader::u32(const std::string& key) const {
    auto v = present(key);
    if (!v) return std::unexpected(v.error());
    const nlohmann::json& j = **v;
    if (j.is_number_unsigned()) {
        auto n = j.get<std::uint64_t>();
        if (n > 0xFFFFFFFFull)
            return std::unexpected(
                fail(key, fmt::format("invalid value: integer `{}`, expected u32", n)));
        return static_cast<std::uint32_t>(n);
    }
    if (j.is_number_integer()) {
        // Parsed text keeps non-negative integers unsigned, but values built in code are signed.
        const auto n = j.get<std::int64_t>();
        if (n < 0 || n > 0xFFFFFFFFll)
            return std::unexpected(
                fail(key, fmt::format("invalid value: integer `{}`, expected u32", n)));
        return static_cast<std::uint32_t>(n);
    }
    return std::unexpected(fail(key, invalid_type(j, "u32")));
}

std::expected<std::vector<std::string>, std::string> Reader::text_list(
    const std::string& key) const {
    auto v = present(key);
    if (!v) return std::unexpected(v.error());
    const nlohmann::json& j = **v;
    if (!j.is_array()) return std::unexpected(fail(key, invalid_type(j, "a sequence")));
    std::vector<std::string> out;
    for (const auto& e : j) {
        if (!e.is_string()) return std::unexpected(fail(key, invalid_type(e, "a string")));
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::expected<nlohmann::json, std::string> Reader::object(const std::string& key) const {
    auto v = present(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_object()) return std::unexpected(fail(key, invalid_type(**v, "a map")));
    return **v;
}

std::expected<nlohmann::json, std::string> Reader::record(const std::string& key) const {
    auto v = present(key);
    if (!v) return std::unexpected(v.error());
    return **v;
}

std::expected<nlohmann::json, std::string> Reader::list(const std::string& key) const {
    auto v = present(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_array()) return std::unexpected(fail(key, invalid_type(**v, "a sequence")));
    return **v;
}

}  // namespace app::args
