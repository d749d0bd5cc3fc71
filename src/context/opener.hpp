#pragma once
// Handing a folder or a web address to the desktop's default application. On Linux the opener is
// `xdg-open`, run through the runtime's child processes with an argument vector (never through a
// shell) and with its standard streams on /dev/null; the call blocks until the opener exits.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace shell {

// Opens a folder (or file). Fails with "系统未能交给默认处理器（{}）".
std::expected<void, std::string> open_dir(const std::filesystem::path& path);
// Opens a web address. Fails with "系统未能交给默认处理器（{}）".
std::expected<void, std::string> open_url(const std::string& url);

// The opener's program and leading arguments (default {"xdg-open"}); tests point it at a script.
void set_opener(std::vector<std::string> argv_prefix);

}  // namespace shell
