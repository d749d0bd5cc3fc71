#pragma once
// The list of installed font families offered to the front end: scanned once through the system
// font database, grouped by family, symbol/icon/hidden families left out, sorted, cached.
#include "context/command_result.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fonts {

// One face as the font database reports it.
struct Face {
    std::vector<std::string> families;  // in the database's order
    bool monospaced = false;
};

struct SystemFont {
    std::string family;
    std::vector<std::string> aliases;
    bool monospaced = false;
    bool operator==(const SystemFont&) const = default;
};

nlohmann::ordered_json to_json(const SystemFont& font);

// Where the faces come from (through `app::Seams`): the system database by default, a synthetic
// list in tests.
using FaceSource = std::function<std::expected<std::vector<Face>, std::string>()>;
// The installed faces, read through fontconfig.
std::expected<std::vector<Face>, std::string> fontconfig_faces();

// Groups faces into families and sorts them by lower-case family name.
std::vector<SystemFont> collect_fonts(const std::vector<Face>& faces);
// Reads the faces from the current source and groups them; runs on the blocking pool.
std::expected<std::vector<SystemFont>, std::string> scan_system_fonts();

// The command body: the cached list unless `refresh`, else a fresh scan stored in the cache.
app::CommandResult list_system_fonts(bool refresh);
// Forgets the cached list (tests only).
void reset_cache_for_tests();

// Unicode helpers of the grouping, exposed for tests.
std::string unicode_lower(const std::string& utf8);

}  // namespace fonts
