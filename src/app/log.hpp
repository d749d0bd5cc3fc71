#pragma once
// The application core's logging calls. They forward to the process log (`logger::`); a line
// logged before the log sink exists is dropped there.
#include <string>
#include <string_view>

namespace app::log {

void info(std::string_view scope, std::string message);
void warn(std::string_view scope, std::string message);
void error(std::string_view scope, std::string message);
// True once the process log sink has been set.
bool sink_ready();

}  // namespace app::log
