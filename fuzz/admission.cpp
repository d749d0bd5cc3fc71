// The admission chain of the local control service over a synthetic request: the first line is
// "{method} {target}", every further line one header "{name}:{value}" (white space after the
// colon dropped, as the HTTP library does). The chain runs as serve runs it, up to the handlers:
// framing, routing, the path segment, then request_guard or docs_guard. Beyond not crashing,
// each step is held to an oracle of its own: nothing passes Host and Origin unless the headers
// say exactly what is allowed, and nothing passes the whole chain without the one token.
#include "foundation/text.hpp"
#include "fuzz_check.hpp"
#include "local_control/api.hpp"
#include "local_control/credentials.hpp"

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace lc = local_control;
namespace api = local_control::api;

namespace {

constexpr std::uint16_t kPort = 47123;
constexpr std::string_view kToken = "K3nJ2mVfYtq0bA7xWcRsLdE9hUoP1iZgN5yQ8lT4vBr";

class NoOperations : public lc::ControlOperations {
  public:
    lc::dto::ExternalState state() override { return {}; }
    std::expected<lc::dto::ExternalActionResult, lc::ControlError> connect(
        const std::string&) override {
        return std::unexpected(lc::ControlError::Code::device_not_found);
    }
    std::expected<lc::dto::ExternalActionResult, lc::ControlError> disconnect(
        const std::string&) override {
        return std::unexpected(lc::ControlError::Code::device_not_found);
    }
};

// A clock one second further on every reading, so the rate limit admits every request of a run
// and the later steps are reached.
std::chrono::steady_clock::time_point tick() {
    static std::chrono::steady_clock::time_point now{};
    now += std::chrono::seconds(1);
    return now;
}

api::ApiState& shared_state() {
    static api::ApiState* state = [] {
        auto hash = lc::credentials::hash_token(kToken);
        if (!hash) fuzz::fail("cannot hash the token");
        lc::credentials::StoredCredential stored{1, lc::credentials::hex(*hash), 1};
        auto auth = std::make_shared<lc::auth::AuthManager>("/nonexistent/credential", stored);
        return new api::ApiState(std::make_shared<NoOperations>(), auth, tick, kPort);
    }();
    return *state;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool host_and_origin_allowed(const httplib::Headers& headers) {
    const std::string port = std::to_string(kPort);
    auto host = headers.equal_range("Host");
    if (std::distance(host.first, host.second) != 1) return false;
    if (host.first->second != "127.0.0.1:" + port && host.first->second != "localhost:" + port)
        return false;
    auto origin = headers.equal_range("Origin");
    for (auto it = origin.first; it != origin.second; ++it)
        if (it->second != "http://127.0.0.1:" + port && it->second != "http://localhost:" + port)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    httplib::Request req;
    std::size_t eol = in.find('\n');
    std::string_view line = in.substr(0, eol);
    std::size_t sp = line.find(' ');
    req.method = std::string(line.substr(0, sp));
    req.target = sp == std::string_view::npos ? std::string() : std::string(line.substr(sp + 1));
    while (eol != std::string_view::npos) {
        in = in.substr(eol + 1);
        eol = in.find('\n');
        line = in.substr(0, eol);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        req.headers.emplace(std::string(line.substr(0, colon)), std::string(value));
    }

    auto bearer = api::bearer_token(req.headers);
    if (bearer) {
        fuzz::check(!bearer->empty(), "an empty bearer token");
        auto auth = req.headers.equal_range("Authorization");
        bool from_header = false;
        for (auto it = auth.first; it != auth.second; ++it) {
            std::string_view v = it->second;
            if (v.size() > 7 && ascii_iequals(v.substr(0, 7), "bearer ") && v.substr(7) == *bearer)
                from_header = true;
        }
        fuzz::check(from_header, "a bearer token that no Authorization header carries");
    }
    (void)api::declared_body_length(req.headers);
    bool host_ok = api::validate_host_and_origin(kPort, req.headers).has_value();
    if (host_ok)
        fuzz::check(host_and_origin_allowed(req.headers), "Host or Origin admitted wrongly");

    if (!api::refuse_ambiguous_framing(req.headers)) return 0;
    auto routed = api::match_route(req.method, req.target);
    auto* route = std::get_if<api::Route>(&routed);
    if (!route) return 0;
    api::ApiState& state = shared_state();
    if (route->kind == api::RouteKind::DocsPage || route->kind == api::RouteKind::OpenApi) {
        if (api::docs_guard(state, req))
            fuzz::check(host_ok, "the documentation admitted without Host and Origin");
        return 0;
    }
    if (!route->device_segment.empty()) {
        auto id = api::decode_segment(route->device_segment);
        if (id) fuzz::check(text::utf8_lossy(*id) == *id, "a decoded segment that is no UTF-8");
    }
    bool action = route->kind != api::RouteKind::State;
    auto admitted = api::request_guard(state, req, action);
    if (admitted) {
        fuzz::check(host_ok, "admitted without Host and Origin");
        fuzz::check(req.target.find('?') == std::string::npos, "admitted with a query");
        fuzz::check(bearer && *bearer == kToken, "admitted without the token");
    }
    return 0;
}
