#pragma once
// The wireless re-link before a session: adb's connect for the saved address and, when the
// device still is not ready, one look for its new connect port.
#include "context/handle.hpp"

#include <expected>
#include <string>

namespace session {

// Re-establishes adb's link to a saved wifi device; the connection id to use, or an error text.
std::expected<std::string, std::string> ensure_wireless_link(const app::AppHandle& handle,
                                                             const config::Device& device);

}  // namespace session
