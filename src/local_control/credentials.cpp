#include "local_control/credentials.hpp"

#include "foundation/fs_atomic.hpp"
#include "foundation/json_reader.hpp"
#include "foundation/json_writer.hpp"
#include "foundation/logger.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <unistd.h>

namespace local_control::credentials {

namespace {

// A credential file is a few dozen bytes; anything much larger is not one.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

enum class ReadFailure { Missing, TooLarge, Os };

struct ReadError {
    ReadFailure kind;
    int err = 0;
};

std::expected<std::string, ReadError> read_small_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return std::unexpected(
            ReadError{err == ENOENT ? ReadFailure::Missing : ReadFailure::Os, err});
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(ReadError{ReadFailure::Os, err});
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > kMaxFileBytes) {
            ::close(fd);
            return std::unexpected(ReadError{ReadFailure::TooLarge});
        }
    }
    ::close(fd);
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

StoredCredential read_record(config::JsonReader& r) {
    StoredCredential c;
    const config::JsonField fields[] = {
        {"version", true,
         [&](config::JsonReader& x) { c.version = x.read_int<std::uint32_t>("u32"); }},
        {"token_hash", true, [&](config::JsonReader& x) { c.token_hash = x.read_string(); }},
        {"created_at", true,
         [&](config::JsonReader& x) { c.created_at = x.read_int<std::uint64_t>("u64"); }},
    };
    r.read_record("StoredCredential", fields);
    return c;
}

}  // namespace

std::string encode_token(std::span<const std::uint8_t, 32> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve(43);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // 32 = 10 * 3 + 2: two bytes remain, written as three characters without padding.
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    return out;
}

std::optional<TokenHash> hash_token(std::string_view token) {
    TokenHash out{};
    unsigned int len = 0;
    if (EVP_Digest(token.data(), token.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 ||
        len != out.size())
        return std::nullopt;
    return out;
}

std::optional<TokenHash> decode_hash(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    TokenHash out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_value(text[2 * i]);
        const int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return out;
}

std::string hex(const TokenHash& hash) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint8_t b : hash) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::expected<void, std::string> save(const std::filesystem::path& path, const TokenHash& hash,
                                      std::uint64_t created_at) {
    nlohmann::ordered_json j;
    j["version"] = 1;
    j["token_hash"] = hex(hash);
    j["created_at"] = created_at;
    return fs_atomic::write_atomic(path, config::dump_pretty(j), /*private_file=*/true);
}

std::optional<StoredCredential> load(const std::filesystem::path& path) {
    auto text = read_small_file(path);
    if (!text) {
        switch (text.error().kind) {
            case ReadFailure::Missing:
                return std::nullopt;
            case ReadFailure::Os:
                logger::warn("local-control",
                             fmt::format("读取凭据文件失败，按未配对处理：{}",
                                         fs_atomic::os_error_text(text.error().err)));
                return std::nullopt;
            case ReadFailure::TooLarge:
                break;  // not a credential file: corrupt, below
        }
    }
    std::optional<StoredCredential> cred;
    if (text) {
        auto parsed =
            config::JsonReader::read_document<StoredCredential>(*text, false, read_record);
        if (parsed && parsed->version == 1 && decode_hash(parsed->token_hash))
            cred = std::move(*parsed);
    }
    if (!cred) logger::warn("local-control", "凭据文件损坏或版本不支持，按未配对处理");
    return cred;
}

std::uint64_t unix_millis_now() {
    const auto d = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace local_control::credentials
