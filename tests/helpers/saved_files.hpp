#pragma once
// The files the crash tests write over and over, one generation after another: what generation
// `g` of each holds and the program's own call that saves it. Shared by the writer child
// (tests/helpers/save_writer.cpp) and the test that kills it, so both agree on every byte.
// Generations differ in length as well as content, so a cut-off file never passes for another.
#include "foundation/config_file.hpp"
#include "local_control/credentials.hpp"
#include "local_control/discovery.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tests::saved {

enum class Kind { Config, Credentials, Discovery };

inline std::optional<Kind> kind_named(std::string_view name) {
    if (name == "config") return Kind::Config;
    if (name == "credentials") return Kind::Credentials;
    if (name == "discovery") return Kind::Discovery;
    return std::nullopt;
}

inline const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::Config:
            return "config";
        case Kind::Credentials:
            return "credentials";
        case Kind::Discovery:
            return "discovery";
    }
    return "?";
}

// The name the program gives the file in its data folder.
inline const char* file_name(Kind kind) {
    switch (kind) {
        case Kind::Config:
            return "config.json";
        case Kind::Credentials:
            return "external-control.json";
        case Kind::Discovery:
            return "orvo-local.json";
    }
    return "?";
}

inline config::AppConfig config_of(std::uint64_t g) {
    auto cfg = config::AppConfig::fresh();
    const std::uint64_t count = 1 + g % 4;
    for (std::uint64_t i = 0; i < count; ++i) {
        config::Device d;
        d.id = fmt::format("dev-{}-{}", g, i);
        d.alias = fmt::format("gen {} {}", g, std::string((g * 37 + i) % 200, 'a'));
        d.kind = "usb";
        d.serial = fmt::format("SER{}X{}", g, i);
        cfg.devices.push_back(std::move(d));
    }
    return cfg;
}

inline local_control::credentials::TokenHash hash_of(std::uint64_t g) {
    local_control::credentials::TokenHash h{};
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] = static_cast<std::uint8_t>((g >> (8 * (i % 8))) + i * 29);
    return h;
}

inline local_control::discovery::DiscoveryRecord record_of(std::uint64_t g) {
    local_control::discovery::DiscoveryRecord r;
    r.baseUrl = fmt::format("http://127.0.0.1:{}", 20000 + g % 40000);
    r.token = fmt::format("tok{}{}", g, std::string(g % 97, 'k'));
    r.issuedAt = g;
    return r;
}

// Saves generation `g` of `kind` at `path` the way the program does.
inline std::expected<void, std::string> save(Kind kind, const std::filesystem::path& path,
                                             std::uint64_t g) {
    switch (kind) {
        case Kind::Config:
            return config::save_config_to(path, config_of(g));
        case Kind::Credentials:
            return local_control::credentials::save(path, hash_of(g), g);
        case Kind::Discovery:
            return local_control::discovery::write(path, record_of(g));
    }
    return std::unexpected(std::string("unknown kind"));
}

}  // namespace tests::saved
