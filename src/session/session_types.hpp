#pragma once
// Placeholder until the session registry lands.
namespace session {
struct SessionRecord {};
}  // namespace session
