#include "session/arrangement.hpp"

namespace session {

Placement arrange_window(const app::AppHandle&, const std::filesystem::path&, const std::string&,
                         const std::vector<std::string>&) {
    return Placement{};
}

std::optional<PlacementLine> placement_line(const Placement&) {
    return std::nullopt;
}

}  // namespace session
