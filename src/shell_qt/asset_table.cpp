#include "shell_qt/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace shell_qt {

std::optional<EmbeddedAsset> find_asset(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    const auto& table = embedded_assets();
    const auto it = std::lower_bound(
        table.begin(), table.end(), path,
        [](const EmbeddedAsset& a, std::string_view p) { return std::string_view(a.key) < p; });
    if (it == table.end() || std::string_view(it->key) != path) return std::nullopt;
    return *it;
}

std::expected<std::string, std::string> unpack_asset(const EmbeddedAsset& asset) {
    std::string out(asset.raw_size, '\0');
    std::size_t size = asset.raw_size;
    const auto rc = BrotliDecoderDecompress(asset.packed_size, asset.data, &size,
                                            reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.raw_size)
        return std::unexpected("embedded file " + std::string(asset.key) + " is damaged");
    return out;
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".webp", "image/webp"},
        {".jpg", "image/jpeg"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    const auto ext = path.substr(dot);
    for (const auto& [e, type] : types) {
        if (e.size() != ext.size()) continue;
        if (std::equal(e.begin(), e.end(), ext.begin(),
                       [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b + 32 : b); }))
            return type;
    }
    return "application/octet-stream";
}

}  // namespace shell_qt
