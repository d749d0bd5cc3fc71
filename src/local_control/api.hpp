#pragma once
// The HTTP interface of the local control service: the five routes, request admission, the
// handlers, and how a ControlError becomes a response. `serve` is the whole answer to one
// request; the server's connection threads call it for every request before the HTTP library
// would read a body, so no request body is ever read: every route wants an empty one, and the
// decision about a body is taken from its declared length alone.
//
// Routes: GET "/v1/state", POST "/v1/devices/{device_id}/connect" and ".../disconnect" pass the
// full admission chain (`request_guard`); GET "/api-docs" and "/api-docs/openapi.json" pass the
// Host and Origin check alone (`docs_guard`). HEAD is answered like GET. Any other path gets a
// plain 404, a wrong method on one of these paths a plain 405, both before admission.
#include "local_control/auth.hpp"
#include "local_control/errors.hpp"
#include "local_control/limits.hpp"
#include "local_control/operations.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>

namespace local_control::api {

inline constexpr std::size_t kBodyLimit = 16384;
inline constexpr std::chrono::seconds kStateTimeout{2};

// What every admission step and handler of one running server shares.
struct ApiState {
    ApiState(std::shared_ptr<ControlOperations> ops, std::shared_ptr<auth::AuthManager> auth_,
             limits::Clock clock, std::uint16_t bound_port)
        : operations(std::move(ops)),
          auth(std::move(auth_)),
          limiter(std::move(clock)),
          port(bound_port) {}

    std::shared_ptr<ControlOperations> operations;
    std::shared_ptr<auth::AuthManager> auth;
    limits::RateLimiter limiter;
    limits::InFlight in_flight;
    // True from the server's start until its shutdown begins.
    std::shared_ptr<std::atomic<bool>> accepting = std::make_shared<std::atomic<bool>>(true);
    // Device actions hold the read side while they run; shutdown takes the write side.
    std::shared_ptr<std::shared_mutex> action_gate = std::make_shared<std::shared_mutex>();
    std::uint16_t port;
};

// What admission holds for one request: the in-flight permit and, for a device action, the read
// side of the action gate. The caller keeps it until the response has been written.
struct Admission {
    std::optional<limits::InFlight::Permit> permit;
    std::shared_lock<std::shared_mutex> action;
};

enum class RouteKind { State, Connect, Disconnect, DocsPage, OpenApi };

struct Route {
    RouteKind kind;
    std::string device_segment;  // connect and disconnect: the path segment as sent (encoded)
};

// A request the router answers itself, without an ErrorBody.
struct Rejection {
    int status;         // 404 or 405
    std::string allow;  // 405: the methods the path takes
};

// The route of a request line, matched on the target as sent (before any percent-decoding, so
// an encoded "/" stays inside its segment); a query part is ignored here.
std::variant<Route, Rejection> match_route(std::string_view method, std::string_view target);

// Percent-decodes one path segment; nothing when an escape is malformed or the result is not
// UTF-8.
std::optional<std::string> decode_segment(std::string_view segment);

// The declared body length: 0 without a Content-Length; nothing when the header is not a
// decimal number.
std::optional<std::uint64_t> declared_body_length(const httplib::Headers& headers);

// Requests whose framing or identity is ambiguous are refused before any other step with
// `invalid_request`: two Host, Origin, Authorization or Content-Length headers, any
// Transfer-Encoding or Content-Encoding (a body that is chunked or compressed could grow past
// the body limit, and no route takes one), or a Content-Length that is not a number.
std::expected<void, ControlError> refuse_ambiguous_framing(const httplib::Headers& headers);

// Host exactly "127.0.0.1:{port}" or "localhost:{port}", byte for byte; Origin absent or
// exactly "http://127.0.0.1:{port}" or "http://localhost:{port}". Otherwise `forbidden`.
std::expected<void, ControlError> validate_host_and_origin(std::uint16_t port,
                                                           const httplib::Headers& headers);

// The token of an "Authorization: Bearer {token}" header (scheme in any ASCII case, split at the
// first space, the token as sent and not empty); nothing for anything else.
std::optional<std::string_view> bearer_token(const httplib::Headers& headers);

// The admission chain of the device routes, in order: no query (`invalid_request`), Host and
// Origin (`forbidden`), the rate limit and the in-flight limit (`rate_limited`), the bearer
// token (`unauthorized`), and for an action the accepting flag and the action gate
// (`service_unavailable`). The action gate is never waited for: its write side is taken only by
// a shutdown, which has cleared the accepting flag first, and a request waiting for it would
// hold up the shutdown that waits for this request's connection to end.
std::expected<Admission, ControlError> request_guard(ApiState& state, const httplib::Request& req,
                                                     bool action);
// The documentation routes' admission: Host and Origin only.
std::expected<void, ControlError> docs_guard(const ApiState& state, const httplib::Request& req);

// Handlers; each fills the response.
void state_handler(ApiState& state, httplib::Response& res);
void connect(ApiState& state, const Route& route, const httplib::Request& req,
             httplib::Response& res);
void disconnect(ApiState& state, const Route& route, const httplib::Request& req,
                httplib::Response& res);
void docs_page(httplib::Response& res);
void openapi_json(httplib::Response& res);

// The error's status, its ErrorBody and, for `unauthorized`, "WWW-Authenticate: Bearer".
void write_error(httplib::Response& res, const ControlError& error);

// The whole answer to one request: framing checks, routing, admission, handler. Never throws.
// Every answer that is an error, and every answer to a request that came with a body, carries
// "Connection: close": the connection ends after it, since bytes of the request may be unread.
Admission serve(ApiState& state, const httplib::Request& req, httplib::Response& res);

}  // namespace local_control::api
