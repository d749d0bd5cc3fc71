#pragma once
// The discovery file "orvo-local.json": how a client program on this machine finds the running
// service (its base URL) and the access token of this run. Written at each server start, deleted
// when the service stops.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace local_control::discovery {

inline constexpr const char* kService = "panelwright-orvo";

struct DiscoveryRecord {
    std::uint32_t version = 1;
    std::string service = kService;
    std::string baseUrl;
    std::string token;
    std::uint64_t issuedAt = 0;  // ms since the Unix epoch
};

// Writes the record (keys in the order above), indented, through an owner-only atomic write:
// the file is 0600 from its creation on, so the token is never readable by another user.
// Returns the failure's text.
std::expected<void, std::string> write(const std::filesystem::path& path,
                                       const DiscoveryRecord& record);

// Deletes the file; a missing file is success. Returns the failure's text.
std::expected<void, std::string> remove(const std::filesystem::path& path);

}  // namespace local_control::discovery
