#pragma once
// Reading a scrcpy argument list: the flag tests that the session launch, the window arrangement
// and opening apps share. An element is normally one argument; the word-list helpers split
// elements that hold several blank-separated words.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrcpy {

// True when some element equals `flag` or begins with `flag` followed by "=".
bool has_flag(const std::vector<std::string>& list, std::string_view flag);

// Scanning in order, the first element that begins with `flag` followed by "=" gives the rest
// after the "="; an element equal to `flag` gives the element after it (none when it is the
// last). The first hit ends the scan.
std::optional<std::string> flag_value(const std::vector<std::string>& list, std::string_view flag);

// flag_value parsed as a signed 32-bit decimal integer, untrimmed; none when absent or when it
// does not parse whole.
std::optional<std::int32_t> int_flag(const std::vector<std::string>& list, std::string_view flag);

// Every element split at ASCII white space, in order, empty words dropped.
std::vector<std::string> flat_tokens(const std::vector<std::string>& args);

}  // namespace scrcpy
