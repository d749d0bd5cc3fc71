#pragma once
// Placing a new session window in a grid over the primary monitor's usable area.
#include "context/handle.hpp"
#include "context/session_types.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace session {

struct Placement {
    bool arranged = false;
    std::optional<std::uint32_t> slot;
    std::optional<std::int32_t> window_x, window_y;  // both present exactly when arranged
    bool slot_reused = false;
    std::optional<ArrangeSkip> skip;  // none when arranged
};

Placement arrange_window(const app::AppHandle& handle, const std::filesystem::path& adb,
                         const std::string& connection_id, const std::vector<std::string>& args);

struct PlacementLine {
    bool warn;
    std::string text;
};
std::optional<PlacementLine> placement_line(const Placement& placement);

}  // namespace session
