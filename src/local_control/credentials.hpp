#pragma once
// The stored access credential of the local control service ("external-control.json") and the
// token it belongs to. Only the SHA-256 of a token is ever stored; the token itself exists in
// memory while a server starts and, in plain, only in the discovery file.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace local_control::credentials {

using TokenHash = std::array<std::uint8_t, 32>;

struct StoredCredential {
    std::uint32_t version = 1;
    std::string token_hash;        // 64 hexadecimal digits as read
    std::uint64_t created_at = 0;  // ms since the Unix epoch
    bool operator==(const StoredCredential&) const = default;
};

// The token text of 32 random bytes: base64url (RFC 4648, "-" and "_") without padding, always
// 43 characters.
std::string encode_token(std::span<const std::uint8_t, 32> bytes);

// SHA-256 of the token's bytes as they are; nothing only when the digest itself failed (an
// allocation failure inside OpenSSL), which callers treat as a refusal, never as some hash.
std::optional<TokenHash> hash_token(std::string_view token);

// The 32 bytes of a `token_hash` text of exactly 64 ASCII hexadecimal digits (either case);
// nothing for any other text.
std::optional<TokenHash> decode_hash(std::string_view text);

// The 64 lower-case hexadecimal digits of a hash.
std::string hex(const TokenHash& hash);

// Writes the credential file {version 1, token_hash, created_at}, indented, through an owner-only
// atomic write (0600 from its creation on). Returns the failure's text.
std::expected<void, std::string> save(const std::filesystem::path& path, const TokenHash& hash,
                                      std::uint64_t created_at);

// The stored credential, or nothing. A missing file is nothing, silently. Any other read failure
// logs WARN "读取凭据文件失败，按未配对处理：{}"; a file that does not parse as the record (object
// with the three keys each at most once, or the array of the three values), whose version is not
// 1 or whose hash `decode_hash` refuses logs WARN "凭据文件损坏或版本不支持，按未配对处理"; both
// under "local-control". Never fails.
std::optional<StoredCredential> load(const std::filesystem::path& path);

// Milliseconds since the Unix epoch, 0 before it.
std::uint64_t unix_millis_now();

}  // namespace local_control::credentials
