#pragma once
// The stored access credential of the local control service ("external-control.json"): only the
// hash of the bearer token is ever kept.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace local_control::credentials {

struct StoredCredential {
    std::uint32_t version = 1;
    std::string token_hash;
    std::uint64_t created_at = 0;  // ms since the Unix epoch
    bool operator==(const StoredCredential&) const = default;
};

// The stored credential, or none. A missing file is none; an unreadable, damaged or unsupported
// file is none too and is logged WARN under "local-control". Never fails.
std::optional<StoredCredential> load(const std::filesystem::path& path);

}  // namespace local_control::credentials
