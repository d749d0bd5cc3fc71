#include "local_control/discovery.hpp"

#include "foundation/fs_atomic.hpp"
#include "foundation/json_writer.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>

#include <unistd.h>

namespace local_control::discovery {

std::expected<void, std::string> write(const std::filesystem::path& path,
                                       const DiscoveryRecord& record) {
    nlohmann::ordered_json j;
    j["version"] = record.version;
    j["service"] = record.service;
    j["baseUrl"] = record.baseUrl;
    j["token"] = record.token;
    j["issuedAt"] = record.issuedAt;
    return fs_atomic::write_atomic(path, config::dump_pretty(j), /*private_file=*/true);
}

std::expected<void, std::string> remove(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return std::unexpected(fs_atomic::os_error_text(errno));
}

}  // namespace local_control::discovery
