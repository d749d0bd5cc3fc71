#include "local_control/docs.hpp"

#include "local_control/docs_text.inc"

#include <openssl/evp.h>

#include <array>
#include <string>

namespace local_control::docs {

namespace {

constexpr std::size_t count(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

// The text between an open tag and its close tag, exactly as the browser hashes it (leading and
// trailing newlines included).
constexpr std::string_view element_text(std::string_view page, std::string_view open,
                                        std::string_view close) {
    const auto start = page.find(open) + open.size();
    return page.substr(start, page.find(close, start) - start);
}

// The policy allows exactly one inline script and one inline style by hash: a second block, a
// script or style tag with attributes, or a style attribute would be refused by the browser.
constexpr std::string_view kPage = embedded::docs_page;
static_assert(count(kPage, "<script") == 1 && count(kPage, "<script>") == 1);
static_assert(count(kPage, "</script>") == 1);
static_assert(count(kPage, "<style") == 1 && count(kPage, "<style>") == 1);
static_assert(count(kPage, "</style>") == 1);
static_assert(count(kPage, "style=") == 0);

// "'sha256-<base64>'", a CSP hash source.
std::string hash_source(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        // Never seen with SHA-256; the page then stays on its loading text instead of running
        // unchecked code.
        return "'none'";
    }
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
    const int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(size));
    return "'sha256-" +
           std::string(reinterpret_cast<const char*>(encoded.data()),
                       static_cast<std::size_t>(length)) +
           "'";
}

std::string build_csp() {
    return "default-src 'none'; script-src " +
           hash_source(element_text(kPage, "<script>", "</script>")) + "; style-src " +
           hash_source(element_text(kPage, "<style>", "</style>")) +
           "; connect-src 'self'; img-src 'none'; base-uri 'none'; form-action 'none'; "
           "frame-ancestors 'none'";
}

}  // namespace

std::string_view openapi_document() {
    return embedded::openapi_json;
}

std::string_view docs_page() {
    return kPage;
}

std::string_view docs_csp() {
    static const std::string csp = build_csp();
    return csp;
}

}  // namespace local_control::docs
