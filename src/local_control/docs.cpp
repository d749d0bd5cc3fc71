#include "local_control/docs.hpp"

namespace local_control::docs {

// Placeholders until the document and the page are written.
std::string_view openapi_document() {
    return R"({"openapi":"3.1.0"})";
}
std::string_view docs_page() {
    return "<!doctype html><title>Panelwright API</title>";
}

}  // namespace local_control::docs
