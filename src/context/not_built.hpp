#pragma once
// The one place that answers for services whose subsystem is not built yet.
#include "context/command_result.hpp"

#include <string>

namespace app {

// The error value a command answers while its subsystem is not built: the UserError object
// {"code":"error.internal","detail":"功能尚未提供：<what>"}.
nlohmann::json not_built_error(const std::string& what);

// Records (once per name, to stderr) that a call reached a service with nothing behind it yet.
void note_not_built(const char* what);

}  // namespace app
