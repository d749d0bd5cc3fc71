#include "app/log.hpp"

namespace app::log {

void info(std::string_view, std::string) {}
void warn(std::string_view, std::string) {}
void error(std::string_view, std::string) {}
bool sink_ready() { return false; }

}  // namespace app::log
