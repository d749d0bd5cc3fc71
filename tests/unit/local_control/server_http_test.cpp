// The local control server over real HTTP on 127.0.0.1: the answers of the five routes, the
// forged and malformed requests it must refuse, and how connections end.
#include "local_control/docs.hpp"
#include "server_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lc_tests {
namespace {

using namespace std::chrono_literals;
using local_control::ControlError;

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// One request a client (or a page in a browser, or a rebinding attacker) might send.
struct Forged {
    const char* name;
    const char* method;
    const char* target;
    std::vector<std::string> headers;  // "{port}", "{other}", "{token}" and "{bad}" filled in
    std::optional<std::string> body;
    const char* raw = nullptr;  // when set: these bytes on a raw connection instead
    int status = 0;
    const char* code = "";     // the ErrorBody code; "" for a success or a plain answer
    const char* reaches = "";  // the operation call the request must reach; "" for none
};

std::vector<Forged> forged_cases() {
    const std::string big(16385, 'x');
    const std::string limit(16384, 'x');
    // clang-format off
    return {
        {"state", "GET", "/v1/state", {"Authorization: Bearer {token}"}, {}, nullptr, 200, "", "state"},
        {"state HEAD", "HEAD", "/v1/state", {"Authorization: Bearer {token}"}, {}, nullptr, 200, "", "state"},
        {"bare query", "GET", "/v1/state?", {"Authorization: Bearer {token}"}, {}, nullptr, 400, "invalid_request"},
        {"query", "GET", "/v1/state?probe=1", {"Authorization: Bearer {token}"}, {}, nullptr, 400, "invalid_request"},
        {"action with query", "POST", "/v1/devices/d1/connect?x", {"Authorization: Bearer {token}"}, {}, nullptr, 400, "invalid_request"},
        {"host localhost", "GET", "/v1/state", {"Host: localhost:{port}", "Authorization: Bearer {token}"}, {}, nullptr, 200, "", "state"},
        {"host LOCALHOST", "GET", "/v1/state", {"Host: LOCALHOST:{port}", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"host without port", "GET", "/v1/state", {"Host: 127.0.0.1", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"host localhost without port", "GET", "/v1/state", {"Host: localhost", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"host wrong port", "GET", "/v1/state", {"Host: 127.0.0.1:{other}", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"host port with a leading zero", "GET", "/v1/state", {"Host: 127.0.0.1:0{port}", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"host ipv6 loopback", "GET", "/v1/state", {"Host: [::1]:{port}", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"host 127.0.0.2", "GET", "/v1/state", {"Host: 127.0.0.2:{port}", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"host localhost.evil", "GET", "/v1/state", {"Host: localhost.evil:{port}", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"host rebinding name", "GET", "/v1/state", {"Host: attacker.example:{port}", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"host rebinding to loopback", "GET", "/v1/state", {"Host: 127.0.0.1.nip.io:{port}", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"host trailing dot", "GET", "/v1/state", {"Host: localhost.:{port}", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"host with user info", "GET", "/v1/state", {"Host: a@127.0.0.1:{port}", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"no host", "GET", "/v1/state", {"Host:", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"origin 127.0.0.1", "GET", "/v1/state", {"Origin: http://127.0.0.1:{port}", "Authorization: Bearer {token}"}, {}, nullptr, 200, "", "state"},
        {"origin localhost", "GET", "/v1/state", {"Origin: http://localhost:{port}", "Authorization: Bearer {token}"}, {}, nullptr, 200, "", "state"},
        {"host localhost, origin 127.0.0.1", "GET", "/v1/state", {"Host: localhost:{port}", "Origin: http://127.0.0.1:{port}", "Authorization: Bearer {token}"}, {}, nullptr, 200, "", "state"},
        {"origin null", "GET", "/v1/state", {"Origin: null", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"origin of a web page", "POST", "/v1/devices/d1/connect", {"Origin: http://attacker.example", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"origin https", "GET", "/v1/state", {"Origin: https://127.0.0.1:{port}", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"origin with a path", "GET", "/v1/state", {"Origin: http://127.0.0.1:{port}/", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"origin localhost.evil", "GET", "/v1/state", {"Origin: http://localhost.evil:{port}", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"origin without port", "GET", "/v1/state", {"Origin: http://127.0.0.1", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"origin wrong port", "GET", "/v1/state", {"Origin: http://localhost:{other}", "Authorization: Bearer {token}"}, {}, nullptr, 403, "forbidden"},
        {"no token", "GET", "/v1/state", {}, {}, nullptr, 401, "unauthorized"},
        {"no token on an action", "POST", "/v1/devices/d1/connect", {}, {}, nullptr, 401, "unauthorized"},
        {"wrong token", "GET", "/v1/state", {"Authorization: Bearer {bad}"}, {}, nullptr, 401, "unauthorized"},
        {"token with one more character", "GET", "/v1/state", {"Authorization: Bearer {token}x"}, {}, nullptr, 401, "unauthorized"},
        {"lower-case scheme", "GET", "/v1/state", {"Authorization: bearer {token}"}, {}, nullptr, 200, "", "state"},
        {"upper-case scheme", "GET", "/v1/state", {"Authorization: BEARER {token}"}, {}, nullptr, 200, "", "state"},
        {"two spaces before the token", "GET", "/v1/state", {"Authorization: Bearer  {token}"}, {}, nullptr, 401, "unauthorized"},
        {"other scheme", "GET", "/v1/state", {"Authorization: Basic {token}"}, {}, nullptr, 401, "unauthorized"},
        {"scheme without token", "GET", "/v1/state", {"Authorization: Bearer"}, {}, nullptr, 401, "unauthorized"},
        {"token without scheme", "GET", "/v1/state", {"Authorization: {token}"}, {}, nullptr, 401, "unauthorized"},
        {"scheme glued to the token", "GET", "/v1/state", {"Authorization: Bearer{token}"}, {}, nullptr, 401, "unauthorized"},
        {"POST on the state route", "POST", "/v1/state", {"Authorization: Bearer {token}"}, {}, nullptr, 405},
        {"GET on an action route", "GET", "/v1/devices/d1/connect", {"Authorization: Bearer {token}"}, {}, nullptr, 405},
        {"DELETE on an action route", "DELETE", "/v1/devices/d1/disconnect", {"Authorization: Bearer {token}"}, {}, nullptr, 405},
        {"OPTIONS preflight", "OPTIONS", "/v1/devices/d1/connect", {"Origin: http://attacker.example"}, {}, nullptr, 405},
        {"PUT on the docs", "PUT", "/api-docs", {}, {}, nullptr, 405},
        {"unknown path", "GET", "/v1/nothing", {"Authorization: Bearer {token}"}, {}, nullptr, 404},
        {"device without action", "GET", "/v1/devices/d1", {"Authorization: Bearer {token}"}, {}, nullptr, 404},
        {"empty device id", "POST", "/v1/devices//connect", {"Authorization: Bearer {token}"}, {}, nullptr, 404},
        {"two segments as device id", "POST", "/v1/devices/a/b/connect", {"Authorization: Bearer {token}"}, {}, nullptr, 404},
        {"encoded route name", "GET", "/v1/%73tate", {"Authorization: Bearer {token}"}, {}, nullptr, 404},
        {"connect", "POST", "/v1/devices/d1/connect", {"Authorization: Bearer {token}"}, {}, nullptr, 200, "", "connect d1"},
        {"disconnect", "POST", "/v1/devices/d1/disconnect", {"Authorization: Bearer {token}"}, {}, nullptr, 200, "", "disconnect d1"},
        {"encoded slash stays in the id", "POST", "/v1/devices/a%2Fb/connect", {"Authorization: Bearer {token}"}, {}, nullptr, 200, "", "connect a/b"},
        {"encoded UTF-8 id", "POST", "/v1/devices/%E6%89%8B%20x/disconnect", {"Authorization: Bearer {token}"}, {}, nullptr, 200, "", "disconnect 手 x"},
        {"malformed escape", "POST", "/v1/devices/%zz/connect", {"Authorization: Bearer {token}"}, {}, nullptr, 400},
        {"id not UTF-8", "POST", "/v1/devices/%FF/connect", {"Authorization: Bearer {token}"}, {}, nullptr, 400},
        {"empty JSON body", "POST", "/v1/devices/d1/connect", {"Authorization: Bearer {token}"}, std::string("{}"), nullptr, 400, "invalid_request"},
        {"body at the limit", "POST", "/v1/devices/d1/disconnect", {"Authorization: Bearer {token}"}, limit, nullptr, 400, "invalid_request"},
        {"body over the limit", "POST", "/v1/devices/d1/connect", {"Authorization: Bearer {token}"}, big, nullptr, 413},
        {"body over the limit without a token", "POST", "/v1/devices/d1/connect", {}, big, nullptr, 401, "unauthorized"},
        {"compressed body", "POST", "/v1/devices/d1/connect", {"Content-Encoding: gzip", "Authorization: Bearer {token}"}, std::string("x"), nullptr, 400, "invalid_request"},
        {"content encoding without body", "GET", "/v1/state", {"Content-Encoding: identity", "Authorization: Bearer {token}"}, {}, nullptr, 400, "invalid_request"},
        {"docs page without token", "GET", "/api-docs", {}, {}, nullptr, 200},
        {"docs page with a query", "GET", "/api-docs?lang=en", {}, {}, nullptr, 200},
        {"interface document", "GET", "/api-docs/openapi.json", {"Origin: http://localhost:{port}"}, {}, nullptr, 200},
        {"docs page from another host", "GET", "/api-docs", {"Host: attacker.example:{port}"}, {}, nullptr, 403, "forbidden"},
        {"interface document for a web page", "GET", "/api-docs/openapi.json", {"Origin: null"}, {}, nullptr, 403, "forbidden"},
        {"raw: two Host headers", "", "", {}, {}, "GET /v1/state HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nHost: attacker.example\r\nAuthorization: Bearer {token}\r\n\r\n", 400, "invalid_request"},
        {"raw: two Host headers differing in case", "", "", {}, {}, "GET /v1/state HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nhost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n\r\n", 400, "invalid_request"},
        {"raw: two Origin headers", "", "", {}, {}, "GET /v1/state HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: http://127.0.0.1:{port}\r\nOrigin: null\r\nAuthorization: Bearer {token}\r\n\r\n", 400, "invalid_request"},
        {"raw: two Authorization headers", "", "", {}, {}, "GET /v1/state HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {bad}\r\nAuthorization: Bearer {token}\r\n\r\n", 400, "invalid_request"},
        {"raw: two Content-Length headers", "", "", {}, {}, "POST /v1/devices/d1/connect HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\nContent-Length: 0\r\nContent-Length: 2\r\n\r\n{}", 400, "invalid_request"},
        {"raw: Content-Length not a number", "", "", {}, {}, "POST /v1/devices/d1/connect HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\nContent-Length: -1\r\n\r\n", 400, "invalid_request"},
        {"raw: chunked body", "", "", {}, {}, "POST /v1/devices/d1/connect HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, "invalid_request"},
        {"raw: chunked on a GET", "", "", {}, {}, "GET /api-docs HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, "invalid_request"},
        {"raw: HTTP/1.0 without Host", "", "", {}, {}, "GET /v1/state HTTP/1.0\r\nAuthorization: Bearer {token}\r\n\r\n", 403, "forbidden"},
        {"raw: control byte in Host", "", "", {}, {}, "GET /v1/state HTTP/1.1\r\nHost: 127.0.0.1:{port}\x01\r\nAuthorization: Bearer {token}\r\n\r\n", 403, "forbidden"},
        {"raw: non-ASCII token", "", "", {}, {}, "GET /v1/state HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\xc3\xa9\r\n\r\n", 401, "unauthorized"},
        {"raw: absolute target", "", "", {}, {}, "GET http://127.0.0.1:{port}/v1/state HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n\r\n", 404},
        {"raw: POST without Content-Length", "", "", {}, {}, "POST /v1/devices/d1/connect HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\nConnection: close\r\n\r\n", 200, "", "connect d1"},
    };
    // clang-format on
}

// The status line, headers and body of the first answer in raw bytes.
Reply parse_raw(const std::string& bytes) {
    Reply r;
    const auto end = bytes.find("\r\n\r\n");
    if (bytes.size() < 12 || end == std::string::npos) return r;
    r.status = std::stol(bytes.substr(9, 3));
    std::size_t at = bytes.find("\r\n") + 2;
    while (at < end) {
        const auto eol = bytes.find("\r\n", at);
        const std::string line = bytes.substr(at, eol - at);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            r.headers.emplace_back(line.substr(0, colon), value);
        }
        at = eol + 2;
    }
    const std::size_t length =
        std::stoul(r.header("Content-Length").empty() ? "0" : r.header("Content-Length"));
    r.body = bytes.substr(end + 4, length);
    return r;
}

TEST_F(ServerTest, ForgedAndMalformedRequestsGetTheirAnswers) {
    std::string bad = token;
    bad.back() = bad.back() == 'A' ? 'B' : 'A';
    const std::string other = std::to_string(port == 65535 ? 1024 : port + 1);
    auto fill = [&](std::string s) {
        s = replace_all(std::move(s), "{port}", std::to_string(port));
        s = replace_all(std::move(s), "{other}", other);
        s = replace_all(std::move(s), "{token}", token);
        return replace_all(std::move(s), "{bad}", bad);
    };

    for (const Forged& c : forged_cases()) {
        SCOPED_TRACE(c.name);
        // A fresh rate-limit window for every case: the limit has its own test.
        clock.advance(std::chrono::seconds(11));
        const std::size_t calls_before = ops->calls().size();
        Reply reply;
        if (c.raw) {
            const RawResult raw = raw_exchange(port, fill(c.raw));
            EXPECT_TRUE(raw.closed) << "every raw case ends with the connection closed";
            reply = parse_raw(raw.received);
        } else {
            Request req{c.method, c.target, {}, c.body};
            for (const auto& h : c.headers) req.headers.push_back(fill(h));
            reply = send(port, req);
        }
        ASSERT_EQ(reply.status, c.status) << reply.error << " " << reply.body;

        const std::string code = c.code;
        if (!code.empty()) {
            const auto body = reply.json();
            ASSERT_TRUE(body.is_object()) << reply.body;
            EXPECT_EQ(body.value("code", ""), code);
            EXPECT_EQ(reply.header("Content-Type"), "application/json");
            EXPECT_EQ(reply.header("WWW-Authenticate"), code == "unauthorized" ? "Bearer" : "");
        } else if (c.status >= 400) {
            EXPECT_EQ(reply.body.find("\"code\""), std::string::npos)
                << "the router's own answers carry no ErrorBody: " << reply.body;
        }
        if (c.status >= 400) {
            EXPECT_EQ(reply.header("Connection"), "close");
        }
        if (c.status == 405) {
            EXPECT_FALSE(reply.header("Allow").empty());
        }

        const auto calls = ops->calls();
        const std::vector<std::string> made(calls.begin() + static_cast<long>(calls_before),
                                            calls.end());
        if (std::string(c.reaches).empty()) {
            EXPECT_TRUE(made.empty()) << "reached " << made.front();
        } else {
            EXPECT_EQ(made, std::vector<std::string>{c.reaches});
        }
    }
}

TEST_F(ServerTest, RecordsOnTheWireAreCompactJsonInTheirKeyOrder) {
    auto state = send(port, state_request());
    ASSERT_EQ(state.status, 200);
    EXPECT_EQ(state.header("Content-Type"), "application/json");
    EXPECT_EQ(
        state.body,
        R"({"protocolVersion":1,"statusSequence":7,"probed":true,"stale":false,"error":null,)"
        R"("devices":[{"id":"d1","alias":"手机","kind":"usb","connectionId":"S1","status":"connected"}]})");

    auto connected = send(port, action("connect", "d1"));
    ASSERT_EQ(connected.status, 200);
    EXPECT_EQ(connected.body,
              R"({"deviceId":"d1","status":"connected","changed":true,"warning":null})");

    ops->set_result("d2", local_control::dto::ExternalActionResult{
                              "d2", "connected", false, "session.windowArrangementDegraded"});
    EXPECT_EQ(send(port, action("connect", "d2")).body,
              R"({"deviceId":"d2","status":"connected","changed":false,)"
              R"("warning":"session.windowArrangementDegraded"})");

    auto unauthorized = send(port, Request{"GET", "/v1/state", {}, std::nullopt});
    EXPECT_EQ(unauthorized.status, 401);
    EXPECT_EQ(unauthorized.header("WWW-Authenticate"), "Bearer");
    EXPECT_EQ(unauthorized.body,
              R"({"code":"unauthorized","message":"访问凭据无效或已撤销。","retryable":false})");

    auto docs = send(port, Request{"GET", "/api-docs", {}, std::nullopt});
    EXPECT_EQ(docs.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(docs.body, local_control::docs::docs_page());
    EXPECT_EQ(docs.header("Content-Security-Policy"), local_control::docs::docs_csp());
    auto document = send(port, Request{"GET", "/api-docs/openapi.json", {}, std::nullopt});
    EXPECT_EQ(document.header("Content-Type"), "application/json");
    EXPECT_EQ(document.body, local_control::docs::openapi_document());
}

TEST_F(ServerTest, AnOperationsErrorIsItsStatusAndErrorBody) {
    struct Row {
        ControlError::Code code;
        int status;
        const char* body;
    };
    // clang-format off
    const Row rows[] = {
        {ControlError::Code::device_not_found, 404, R"({"code":"device_not_found","message":"设备不存在。","retryable":false})"},
        {ControlError::Code::device_unavailable, 409, R"({"code":"device_unavailable","message":"设备当前不可连接。","retryable":true})"},
        {ControlError::Code::operation_failed, 422, R"({"code":"operation_failed","message":"设备操作失败，请查看 Panelwright 运行日志。","retryable":true})"},
        {ControlError::Code::internal_error, 500, R"({"code":"internal_error","message":"本地控制服务发生内部错误。","retryable":true})"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        ops->set_result("x", std::unexpected(ControlError(row.code)));
        for (const char* which : {"connect", "disconnect"}) {
            auto reply = send(port, action(which, "x"));
            EXPECT_EQ(reply.status, row.status);
            EXPECT_EQ(reply.body, row.body);
            EXPECT_FALSE(reply.has_header("WWW-Authenticate"));
        }
    }
}

TEST_F(ServerTest, AConnectionIsKeptAfterSuccessesAndEndsAfterARefusal) {
    Client client(port);
    auto first = client.send(state_request());
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.connects, 1);
    auto second = client.send(action("connect", "d1"));
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(second.connects, 0) << "the connection of the first request was reused";
    EXPECT_EQ(second.header("Keep-Alive"), "timeout=1, max=5");

    auto refused = client.send(Request{"GET", "/v1/state", {}, std::nullopt});
    ASSERT_EQ(refused.status, 401);
    EXPECT_EQ(refused.connects, 0);
    EXPECT_EQ(refused.header("Connection"), "close");
    auto after = client.send(state_request());
    ASSERT_EQ(after.status, 200);
    EXPECT_EQ(after.connects, 1) << "a refusal ends its connection";
}

// Bytes behind a refused request's headers are never taken for a request of their own: the
// refused request would otherwise smuggle one past the Origin check.
TEST_F(ServerTest, ARequestInsideARefusedBodyIsNeverAnswered) {
    const std::string inner =
        fmt::format("GET /api-docs/openapi.json HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
    const std::vector<std::string> outer = {
        // A page's cross-origin POST: right Host, foreign Origin, body of the page's choosing.
        fmt::format("POST /v1/devices/d1/connect HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                    "Origin: http://attacker.example\r\nContent-Type: text/plain\r\n"
                    "Content-Length: {}\r\n\r\n{}",
                    port, inner.size(), inner),
        fmt::format("POST /v1/devices/d1/connect HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                    "Authorization: Bearer {}\r\nContent-Length: {}\r\n\r\n{}",
                    port, token, inner.size(), inner),
        fmt::format("POST /v1/devices/d1/connect HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n{}",
                    port, inner),
        fmt::format("GET /v1/state HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: {}\r\n\r\n{}",
                    port, inner.size(), inner),
    };
    for (const auto& bytes : outer) {
        SCOPED_TRACE(bytes.substr(0, bytes.find("\r\n\r\n")));
        const RawResult raw = raw_exchange(port, bytes);
        EXPECT_TRUE(raw.closed);
        EXPECT_EQ(statuses(raw.received).size(), 1u) << raw.received;
        EXPECT_EQ(raw.received.find("openapi"), std::string::npos);
    }
    EXPECT_TRUE(ops->calls().empty());
}

// A request whose framing is refused is answered from its headers: a body it announced is never
// waited for (the server's read time-out is 5 s; the answer comes well before).
TEST_F(ServerTest, ARefusedRequestIsAnsweredWithoutWaitingForItsBody) {
    const std::vector<std::string> extra = {
        "Transfer-Encoding: chunked\r\n",
        "Content-Encoding: gzip\r\nContent-Length: 100000\r\n",
        "Content-Length: 100000\r\nContent-Length: 100000\r\n",
        "Content-Length: 100000\r\nExpect: 100-continue\r\n",
        "Content-Length: 100000\r\nOrigin: null\r\n",
        "Content-Length: 100000\r\n",
    };
    for (const auto& headers : extra) {
        SCOPED_TRACE(headers);
        clock.advance(std::chrono::seconds(11));
        const auto started = std::chrono::steady_clock::now();
        const RawResult raw = raw_exchange(
            port,
            fmt::format("POST /v1/devices/d1/connect HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                        "Authorization: Bearer {}\r\n{}\r\n",
                        port, token, headers),
            std::chrono::milliseconds(4'000));
        const auto answer = statuses(raw.received);
        ASSERT_EQ(answer.size(), 1u) << raw.received;
        EXPECT_TRUE(answer[0] == 400 || answer[0] == 403 || answer[0] == 413) << answer[0];
        EXPECT_EQ(raw.received.find("100 Continue"), std::string::npos);
        EXPECT_TRUE(raw.closed);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4'000));
    }
    EXPECT_TRUE(ops->calls().empty());
}

TEST_F(ServerTest, AStateReadThatHangsAnswersServiceUnavailableAfterTwoSeconds) {
    ops->hold_state(true);
    const auto started = std::chrono::steady_clock::now();
    auto reply = send(port, state_request());
    const auto waited = std::chrono::steady_clock::now() - started;
    ops->hold_state(false);
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(
        reply.body,
        R"({"code":"service_unavailable","message":"本地控制服务暂不可用。","retryable":true})");
    EXPECT_GE(waited, std::chrono::milliseconds(2'000));
    // The dropped read still finishes on its own, and the next one is answered.
    EXPECT_TRUE(ops->wait_finished(1));
    EXPECT_EQ(send(port, state_request()).status, 200);
}

TEST_F(ServerTest, TheCurlProgramDrivesTheService) {
    const std::string base = fmt::format("http://127.0.0.1:{}", port);
    const std::string auth_header = "Authorization: Bearer " + token;

    // "curl -X POST" sends neither a body nor a Content-Length: an empty body.
    auto connect = run_curl(
        {"-X", "POST", "-H", auth_header, "-w", "\n%{http_code}", base + "/v1/devices/d1/connect"});
    EXPECT_EQ(connect.exit_code, 0);
    EXPECT_EQ(
        connect.out,
        "{\"deviceId\":\"d1\",\"status\":\"connected\",\"changed\":true,\"warning\":null}\n200");

    // A body over the limit, sent the way curl sends large bodies (asking to continue first).
    const auto big = dir / "big.bin";
    tests::spit(big, std::string(16385, 'x'));
    auto too_big = run_curl({"-H", auth_header, "--data-binary", "@" + big.string(), "-o",
                             "/dev/null", "-w", "%{http_code}", base + "/v1/devices/d1/connect"});
    EXPECT_EQ(too_big.out, "413");

    auto forged = run_curl({"-H", fmt::format("Host: localhost.evil:{}", port), "-H", auth_header,
                            "-w", "\n%{http_code}", base + "/v1/state"});
    EXPECT_EQ(
        forged.out,
        "{\"code\":\"forbidden\",\"message\":\"当前来源无权访问本地控制服务。\",\"retryable\":"
        "false}\n403");

    auto docs = run_curl({base + "/api-docs"});
    EXPECT_EQ(docs.exit_code, 0);
    EXPECT_EQ(docs.out, local_control::docs::docs_page());

    EXPECT_EQ(ops->calls(), std::vector<std::string>{"connect d1"});
}

// The descriptors of this process whose socket's own address has `port`: the server's listener
// and the server side of its connections.
std::vector<int> sockets_on_port(std::uint16_t port) {
    std::vector<int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            addr.sin_family == AF_INET && ntohs(addr.sin_port) == port)
            out.push_back(fd);
    }
    return out;
}

// A connect starts scrcpy: no socket of the server may be inherited by it, and no other socket
// may share the server's port.
TEST_F(ServerTest, TheServersSocketsAreCloseOnExecAndItsPortIsNotShared) {
    ops->hold_actions(true);
    Reply held;
    std::thread client([&] { held = send(port, action("connect", "d1")); });
    ASSERT_TRUE(ops->wait_held(1));
    const auto fds = sockets_on_port(port);
    EXPECT_GE(fds.size(), 2u) << "the listener and the held connection";
    for (int fd : fds) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    ops->hold_actions(false);
    client.join();
    EXPECT_EQ(held.status, 200);

    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
        << "a second socket could bind the server's port";
    ::close(other);
}

}  // namespace
}  // namespace lc_tests
