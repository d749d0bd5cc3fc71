#pragma once
// The user's download proxies (URL prefixes put in front of upstream addresses): the rule for an
// acceptable address and the list as the Environment page shows it.
#include <expected>
#include <string>

namespace download {

// The normalised address (trimmed, trailing "/" removed), or the refusal text.
std::expected<std::string, std::string> validate_proxy_address(const std::string& text);

}  // namespace download
