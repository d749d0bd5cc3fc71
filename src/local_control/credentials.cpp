#include "local_control/credentials.hpp"

#include "foundation/logger.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace local_control::credentials {

std::optional<StoredCredential> load(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        logger::warn("local-control", fmt::format("读取访问凭据失败：{}", path.string()));
        return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    auto j = nlohmann::json::parse(ss.str(), nullptr, false);
    const bool shaped = !j.is_discarded() && j.is_object() && j.contains("version") &&
                        j["version"].is_number_unsigned() && j.contains("token_hash") &&
                        j["token_hash"].is_string() && j.contains("created_at") &&
                        j["created_at"].is_number_unsigned();
    if (!shaped || j["version"].get<std::uint64_t>() != 1 ||
        j["token_hash"].get<std::string>().empty()) {
        logger::warn("local-control",
                     fmt::format("访问凭据文件已损坏或版本不受支持，已忽略：{}", path.string()));
        return std::nullopt;
    }
    return StoredCredential{1, j["token_hash"].get<std::string>(),
                            j["created_at"].get<std::uint64_t>()};
}

}  // namespace local_control::credentials
