#include "app/log.hpp"

#include "foundation/logger.hpp"

namespace app::log {

void info(std::string_view scope, std::string message) { logger::info(scope, message); }
void warn(std::string_view scope, std::string message) { logger::warn(scope, message); }
void error(std::string_view scope, std::string message) { logger::error(scope, message); }
bool sink_ready() { return logger::SINK.get() != nullptr; }

}  // namespace app::log
