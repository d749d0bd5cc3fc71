#pragma once
// The front end embedded into the program: a table of Brotli-compressed files keyed by URL path,
// generated at build time from the front end's build output (see tools/asset_gen.cpp), and the
// lookups the URL scheme handler needs.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell_qt {

struct EmbeddedAsset {
    const char* key;            // URL path beginning with "/", for example "/index.html"
    const unsigned char* data;  // Brotli stream
    std::size_t packed_size;
    std::size_t raw_size;
};

// The generated table, sorted by key. Empty when the program was built without a front end.
const std::vector<EmbeddedAsset>& embedded_assets();

// The asset for a URL path; "" and "/" name "/index.html". Nothing for an unknown path.
std::optional<EmbeddedAsset> find_asset(std::string_view path);

// Decompresses an asset; the error names the asset.
std::expected<std::string, std::string> unpack_asset(const EmbeddedAsset& asset);

// The content type served for a path, by its extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace shell_qt
