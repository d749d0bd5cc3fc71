#pragma once
// The service's description of itself: the OpenAPI document of the device routes and the
// self-contained page that renders it. Both are fixed texts compiled into the program from
// src/local_control/docs/ and served from memory; neither holds the port or the token.
//
// The page must be answered with the header
//   Content-Security-Policy: <docs_csp()>
// which is
//   default-src 'none'; script-src 'sha256-<page script>'; style-src 'sha256-<page style>';
//   connect-src 'self'; img-src 'none'; base-uri 'none'; form-action 'none';
//   frame-ancestors 'none'
// (one line, the hashes being the base64 SHA-256 of the page's one inline script and one inline
// style). The page needs nothing else: it fetches only /api-docs/openapi.json from its own origin,
// loads no outside resource and sets no style attribute.
#include <string_view>

namespace local_control::docs {

// The interface document (OpenAPI 3.1, JSON indented with two spaces).
std::string_view openapi_document();
// The documentation page (HTML with its own inline style and script, no outside resource).
std::string_view docs_page();
// The value of the Content-Security-Policy header to send with docs_page().
std::string_view docs_csp();

}  // namespace local_control::docs
