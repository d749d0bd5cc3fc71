#pragma once
// The service's description of itself: the OpenAPI document of the device routes and the
// self-contained page that renders it. Both are fixed texts compiled into the program.
#include <string_view>

namespace local_control::docs {

// The interface document (OpenAPI 3.1, indented JSON).
std::string_view openapi_document();
// The documentation page (HTML with its own style and script, no outside resource).
std::string_view docs_page();

}  // namespace local_control::docs
