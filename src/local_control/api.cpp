#include "local_control/api.hpp"

#include "foundation/json_writer.hpp"
#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "local_control/docs.hpp"
#include "runtime/executor.hpp"

#include <fmt/format.h>

#include <future>

namespace local_control::api {

namespace {

constexpr std::string_view kDevicesPrefix = "/v1/devices/";

bool is_get(std::string_view method) {
    return method == "GET" || method == "HEAD";
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Visible ASCII as header values are judged: printable characters, space and tab.
bool visible_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
    return true;
}

// The one value of a header that must not repeat; nothing when absent, `repeated` when there
// are several.
struct Single {
    const std::string* value = nullptr;
    bool repeated = false;
};
Single single(const httplib::Headers& headers, const char* name) {
    const auto [first, last] = headers.equal_range(name);
    Single s;
    if (first == last) return s;
    s.value = &first->second;
    s.repeated = std::next(first) != last;
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Forgets whatever a failed handler had put into the response.
void reset(httplib::Response& res) {
    res.headers.clear();
    res.body.clear();
    res.status = -1;
}

void write_json(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
    res.status = status;
    res.set_content(config::dump_compact(body), "application/json");
}

void device_action(ApiState& state, const Route& route, const httplib::Request& req,
                   httplib::Response& res, bool connect_it) {
    // The body is judged by its declared length and never read: the framing checks have made
    // sure the length is the whole story (no chunking, no compression, one Content-Length).
    const std::uint64_t length = declared_body_length(req.headers).value_or(kBodyLimit + 1);
    if (length > kBodyLimit) {
        res.status = 413;
        return;
    }
    if (length > 0) {
        write_error(res, ControlError::Code::invalid_request);
        return;
    }
    const auto device_id = decode_segment(route.device_segment);
    if (!device_id) {
        res.status = 400;
        return;
    }
    auto result = connect_it ? state.operations->connect(*device_id)
                             : state.operations->disconnect(*device_id);
    if (!result) {
        write_error(res, result.error());
        return;
    }
    write_json(res, 200, dto::to_json(*result));
}

Admission serve_unchecked(ApiState& state, const httplib::Request& req, httplib::Response& res) {
    if (auto framed = refuse_ambiguous_framing(req.headers); !framed) {
        write_error(res, framed.error());
        return {};
    }
    auto matched = match_route(req.method, req.target);
    if (const auto* rejection = std::get_if<Rejection>(&matched)) {
        res.status = rejection->status;
        if (!rejection->allow.empty()) res.set_header("Allow", rejection->allow);
        return {};
    }
    const Route& route = std::get<Route>(matched);
    switch (route.kind) {
        case RouteKind::DocsPage:
        case RouteKind::OpenApi:
            if (auto ok = docs_guard(state, req); !ok) {
                write_error(res, ok.error());
                return {};
            }
            if (route.kind == RouteKind::DocsPage)
                docs_page(res);
            else
                openapi_json(res);
            return {};
        case RouteKind::State:
        case RouteKind::Connect:
        case RouteKind::Disconnect:
            break;
    }
    const bool action = route.kind != RouteKind::State;
    auto admitted = request_guard(state, req, action);
    if (!admitted) {
        write_error(res, admitted.error());
        return {};
    }
    if (route.kind == RouteKind::State)
        state_handler(state, res);
    else if (route.kind == RouteKind::Connect)
        connect(state, route, req, res);
    else
        disconnect(state, route, req, res);
    return std::move(*admitted);
}

}  // namespace

std::variant<Route, Rejection> match_route(std::string_view method, std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/v1/state") {
        if (is_get(method)) return Route{RouteKind::State, {}};
        return Rejection{405, "GET, HEAD"};
    }
    if (path == "/api-docs" || path == "/api-docs/openapi.json") {
        if (is_get(method))
            return Route{path == "/api-docs" ? RouteKind::DocsPage : RouteKind::OpenApi, {}};
        return Rejection{405, "GET, HEAD"};
    }
    if (path.starts_with(kDevicesPrefix)) {
        const std::string_view rest = path.substr(kDevicesPrefix.size());
        const auto slash = rest.find('/');
        if (slash != 0 && slash != std::string_view::npos) {
            const std::string_view tail = rest.substr(slash);
            if (tail == "/connect" || tail == "/disconnect") {
                if (method != "POST") return Rejection{405, "POST"};
                return Route{tail == "/connect" ? RouteKind::Connect : RouteKind::Disconnect,
                             std::string(rest.substr(0, slash))};
            }
        }
    }
    return Rejection{404, {}};
}

std::optional<std::string> decode_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            out.push_back(segment[i]);
            continue;
        }
        if (i + 2 >= segment.size()) return std::nullopt;
        const int hi = hex_digit(segment[i + 1]);
        const int lo = hex_digit(segment[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>((hi << 4) | lo));
        i += 2;
    }
    if (!text::is_valid_utf8(out)) return std::nullopt;
    return out;
}

std::optional<std::uint64_t> declared_body_length(const httplib::Headers& headers) {
    const auto it = headers.find("Content-Length");
    if (it == headers.end()) return 0;
    const std::string& v = it->second;
    // At most 19 digits, so the value fits without overflow.
    if (v.empty() || v.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

std::expected<void, ControlError> refuse_ambiguous_framing(const httplib::Headers& headers) {
    for (const char* name : {"Host", "Origin", "Authorization", "Content-Length"})
        if (single(headers, name).repeated)
            return std::unexpected(ControlError::Code::invalid_request);
    if (headers.count("Transfer-Encoding") != 0 || headers.count("Content-Encoding") != 0)
        return std::unexpected(ControlError::Code::invalid_request);
    if (!declared_body_length(headers)) return std::unexpected(ControlError::Code::invalid_request);
    return {};
}

std::expected<void, ControlError> validate_host_and_origin(std::uint16_t port,
                                                           const httplib::Headers& headers) {
    // Exact comparison with the two allowed texts also settles "visible ASCII": both are.
    const auto host = single(headers, "Host");
    if (!host.value || host.repeated ||
        (*host.value != fmt::format("127.0.0.1:{}", port) &&
         *host.value != fmt::format("localhost:{}", port)))
        return std::unexpected(ControlError::Code::forbidden);
    const auto origin = single(headers, "Origin");
    if (origin.value &&
        (origin.repeated || (*origin.value != fmt::format("http://127.0.0.1:{}", port) &&
                             *origin.value != fmt::format("http://localhost:{}", port))))
        return std::unexpected(ControlError::Code::forbidden);
    return {};
}

std::optional<std::string_view> bearer_token(const httplib::Headers& headers) {
    const auto auth = single(headers, "Authorization");
    if (!auth.value || auth.repeated || !visible_ascii(*auth.value)) return std::nullopt;
    const std::string_view value = *auth.value;
    const auto space = value.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view token = value.substr(space + 1);
    if (!ascii_iequals(value.substr(0, space), "Bearer") || token.empty()) return std::nullopt;
    return token;
}

std::expected<Admission, ControlError> request_guard(ApiState& state, const httplib::Request& req,
                                                     bool action) {
    // 1. A query, even a bare "?".
    if (req.target.find('?') != std::string::npos)
        return std::unexpected(ControlError::Code::invalid_request);
    // 2. Where the request claims to come from.
    if (auto ok = validate_host_and_origin(state.port, req.headers); !ok)
        return std::unexpected(ok.error());
    // 3-4. Load: counted from here on, whatever the later steps decide.
    if (!state.limiter.try_admit()) return std::unexpected(ControlError::Code::rate_limited);
    Admission admission;
    admission.permit = state.in_flight.try_acquire();
    if (!admission.permit) return std::unexpected(ControlError::Code::rate_limited);
    // 5. The bearer token.
    const auto token = bearer_token(req.headers);
    if (!token || !state.auth || !state.auth->accepts(*token))
        return std::unexpected(ControlError::Code::unauthorized);
    // 6. Device actions only while the server accepts them.
    if (action) {
        if (!state.accepting->load())
            return std::unexpected(ControlError::Code::service_unavailable);
        std::shared_lock gate(*state.action_gate, std::try_to_lock);
        if (!gate.owns_lock() || !state.accepting->load())
            return std::unexpected(ControlError::Code::service_unavailable);
        admission.action = std::move(gate);
    }
    return admission;
}

std::expected<void, ControlError> docs_guard(const ApiState& state, const httplib::Request& req) {
    return validate_host_and_origin(state.port, req.headers);
}

void state_handler(ApiState& state, httplib::Response& res) {
    // The operation runs on the blocking pool so the wait here can end at the time limit; an
    // operation still running then finishes there on its own and its answer is dropped.
    auto promise = std::make_shared<std::promise<dto::ExternalState>>();
    auto answer = promise->get_future();
    runtime::instance().spawn_blocking([ops = state.operations, promise] {
        try {
            promise->set_value(ops->state());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (answer.wait_for(kStateTimeout) != std::future_status::ready) {
        write_error(res, ControlError::Code::service_unavailable);
        return;
    }
    write_json(res, 200, dto::to_json(answer.get()));
}

void connect(ApiState& state, const Route& route, const httplib::Request& req,
             httplib::Response& res) {
    device_action(state, route, req, res, true);
}

void disconnect(ApiState& state, const Route& route, const httplib::Request& req,
                httplib::Response& res) {
    device_action(state, route, req, res, false);
}

void docs_page(httplib::Response& res) {
    res.status = 200;
    // The page runs only its own inline script and style, admitted by their hashes.
    res.set_header("Content-Security-Policy", std::string(docs::docs_csp()));
    res.set_content(std::string(docs::docs_page()), "text/html; charset=utf-8");
}

void openapi_json(httplib::Response& res) {
    res.status = 200;
    res.set_content(std::string(docs::openapi_document()), "application/json");
}

void write_error(httplib::Response& res, const ControlError& error) {
    write_json(res, error.http_status(), error.body());
    if (error.code() == ControlError::Code::unauthorized)
        res.set_header("WWW-Authenticate", "Bearer");
}

Admission serve(ApiState& state, const httplib::Request& req, httplib::Response& res) {
    Admission held;
    try {
        held = serve_unchecked(state, req, res);
    } catch (const std::exception& e) {
        logger::error("local-control", fmt::format("处理本地控制请求失败：{}", e.what()));
        held = {};
        reset(res);
        write_error(res, ControlError::Code::internal_error);
    } catch (...) {
        logger::error("local-control", "处理本地控制请求失败：未知异常");
        held = {};
        reset(res);
        write_error(res, ControlError::Code::internal_error);
    }
    const bool came_with_body = declared_body_length(req.headers).value_or(1) != 0 ||
                                req.headers.count("Transfer-Encoding") != 0;
    if (res.status >= 400 || came_with_body) res.set_header("Connection", "close");
    return held;
}

}  // namespace local_control::api
