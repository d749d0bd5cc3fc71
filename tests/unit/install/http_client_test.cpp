#include "install/http_client.hpp"

#include "install/install_ctl.hpp"
#include "net_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

namespace fs = std::filesystem;
using download::AttemptError;
using download::AttemptFailure;
using download::TransportError;

namespace {

class Http : public ::testing::Test {
  protected:
    nettest::NoEnvProxies no_proxies;
    tests::TempDir dir{"http"};
    fs::path target = dir.path() / "download.bin";
};

AttemptError failed(std::string message, bool sticky) {
    return AttemptError::failed(AttemptFailure{std::move(message), sticky});
}

}  // namespace

TEST(HttpCauses, TextsAndStickiness) {
    struct Case {
        TransportError error;
        const char* text;
        bool sticky_when_sent;
    };
    for (const auto& c :
         std::vector<Case>{{{TransportError::Kind::Timeout, "x"}, "请求超时", true},
                           {{TransportError::Kind::Connect, "x"}, "无法建立连接", true},
                           {{TransportError::Kind::Body, "x"}, "响应内容读取失败", false},
                           {{TransportError::Kind::Other, "Weird server reply"},
                            "网络错误：Weird server reply",
                            false}}) {
        EXPECT_EQ(download::describe_error(c.error), c.text);
        EXPECT_EQ(download::send_failure(c.error), (AttemptFailure{c.text, c.sticky_when_sent}));
        // Once a response arrived the channel is never blamed.
        EXPECT_EQ(download::body_failure(c.error), (AttemptFailure{c.text, false}));
    }
    for (const auto& [code, text] :
         std::vector<std::pair<long, std::string>>{{403, "HTTP 403（可能被限流）"},
                                                   {429, "HTTP 429（可能被限流）"},
                                                   {404, "HTTP 404（资产不存在）"},
                                                   {500, "HTTP 500"},
                                                   {302, "HTTP 302"}})
        EXPECT_EQ(download::describe_status(code), text);
}

TEST_F(Http, FetchTextSendsTheClientHeadersAndReplacesInvalidBytes) {
    tests::HttpServer server;
    server.text("/notes", "版本 a\xff\xfe b");
    nettest::Settings settings;
    auto client = nettest::client();
    auto text = download::fetch_text(client, server.url("/notes"));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "版本 a\uFFFD\uFFFD b");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].user_agent, "Panelwright");
    EXPECT_EQ(seen[0].accept, "*/*");

    // The same client serves a second request.
    server.text("/two", "second");
    EXPECT_EQ(download::fetch_text(client, server.url("/two")).value_or("?"), "second");
}

TEST_F(Http, FailuresOfAFetch) {
    tests::HttpServer server;
    tests::LoopbackListener closed(false);  // bound, not listening: connections are refused
    server.status("/forbidden", 403, "rate limited");
    server.status("/limited", 429);
    server.status("/missing", 404);
    server.status("/broken", 500);
    server.hang("/silent");
    server.cut("/cut", nettest::pattern(50'000), 20'000);
    server.stall("/stalls", nettest::pattern(50'000), 1'000);
    server.redirect("/loop", "/loop");
    server.text("/big", std::string(100'001, 'x'));
    nettest::Settings settings([](download::HttpSettings& s) {
        s.timing.read = std::chrono::milliseconds(300);
        s.text_limit = 100'000;
    });
    struct Case {
        std::string url;
        AttemptFailure expected;
    };
    for (const auto& c : std::vector<Case>{
             {server.url("/forbidden"), {"HTTP 403（可能被限流）", false}},
             {server.url("/limited"), {"HTTP 429（可能被限流）", false}},
             {server.url("/missing"), {"HTTP 404（资产不存在）", false}},
             {server.url("/broken"), {"HTTP 500", false}},
             {"http://127.0.0.1:" + std::to_string(closed.port) + "/x", {"无法建立连接", true}},
             // Accepted, then nothing: the request never got its answer.
             {server.url("/silent"), {"请求超时", true}},
             // The answer began: the body failing is not the channel's fault.
             {server.url("/cut"), {"响应内容读取失败", false}},
             {server.url("/stalls"), {"请求超时", false}},
             {server.url("/big"), {"响应内容读取失败", false}}}) {
        auto client = nettest::client();
        auto r = download::fetch_text(client, c.url);
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error(), c.expected) << c.url;
    }

    auto client = nettest::client();
    auto loop = download::fetch_text(client, server.url("/loop"));
    ASSERT_FALSE(loop);
    EXPECT_TRUE(loop.error().message.starts_with("网络错误：")) << loop.error().message;
    EXPECT_FALSE(loop.error().sticky);
    EXPECT_EQ(server.hits("/loop"), 11u) << "ten redirects are followed, the eleventh is not";
    server.release();
}

TEST_F(Http, RedirectToAnotherServerIsFollowedAndTheFinalAnswerDecides) {
    tests::HttpServer origin, other;
    other.text("/final", "from the other one");
    other.status("/gone", 404);
    origin.redirect("/moved", other.url("/final"));
    origin.redirect("/to-missing", other.url("/gone"), 301);
    nettest::Settings settings;
    auto client = nettest::client();
    EXPECT_EQ(download::fetch_text(client, origin.url("/moved")).value_or("?"),
              "from the other one");
    auto missing = download::fetch_text(client, origin.url("/to-missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (AttemptFailure{"HTTP 404（资产不存在）", false}));
}

TEST_F(Http, HttpsIsVerifiedAndNeverRedirectsDownToHttp) {
    tests::HttpServer secure(tests::HttpServer::Tls::On), plain;
    secure.text("/notes", "over tls");
    secure.redirect("/up", "/notes");
    secure.redirect("/down", plain.url("/notes"));
    secure.redirect("/down-capitals", "HTTP://127.0.0.1:" + std::to_string(plain.port()) + "/x");
    plain.text("/notes", "plain text");
    plain.redirect("/via-https", secure.url("/down"));

    {
        // Without trusting the test certificate the connection is refused, and that is the
        // channel's fault.
        nettest::Settings untrusted;
        auto client = nettest::client();
        auto r = download::fetch_text(client, secure.url("/notes"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (AttemptFailure{"无法建立连接", true}));
    }

    nettest::Settings settings([&](download::HttpSettings& s) { s.ca_file = secure.ca_file(); });
    auto client = nettest::client();
    EXPECT_EQ(download::fetch_text(client, secure.url("/notes")).value_or("?"), "over tls");
    EXPECT_EQ(download::fetch_text(client, secure.url("/up")).value_or("?"), "over tls");
    for (const char* path : {"/down", "/down-capitals"}) {
        auto down = download::fetch_text(client, secure.url(path));
        ASSERT_FALSE(down) << path;
        EXPECT_EQ(down.error(),
                  (AttemptFailure{"网络错误：拒绝从 https 地址重定向到非 https 地址", false}))
            << path;
    }
    // Also when the chain began on http and passed through https.
    auto chain = download::fetch_text(client, plain.url("/via-https"));
    ASSERT_FALSE(chain);
    EXPECT_EQ(chain.error().message, "网络错误：拒绝从 https 地址重定向到非 https 地址");
    EXPECT_EQ(plain.hits("/notes"), 0u);
    EXPECT_EQ(plain.hits("/x"), 0u);

    // A download takes the same rule.
    auto file = download::download_to_file(client, secure.url("/down"), target, nullptr, {});
    ASSERT_FALSE(file);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(Http, EnvironmentProxyVariablesAreHonoured) {
    tests::HttpServer forward;  // plays an HTTP proxy: requests arrive in absolute form
    forward.text("/through", "via the environment's proxy");
    tests::ScopedEnv proxy("http_proxy", forward.base().c_str());
    nettest::Settings settings;
    auto client = nettest::client();
    // 127.0.0.2:1 has no server: only the proxy can answer.
    EXPECT_EQ(download::fetch_text(client, "http://127.0.0.2:1/through").value_or("?"),
              "via the environment's proxy");
    ASSERT_EQ(forward.requests().size(), 1u);
    EXPECT_EQ(forward.requests()[0].upstream, "http://127.0.0.2:1/through");
}

TEST_F(Http, DownloadStreamsIntoAnOwnerOnlyFileWithProgress) {
    tests::HttpServer server;
    const auto bytes = nettest::pattern(300'000);
    server.file("/a.tar.gz", bytes);
    tests::HttpRoute no_length;
    no_length.body = bytes;
    no_length.no_length = true;
    server.route("/chunked", no_length);
    server.file("/empty", "");
    nettest::Settings settings;
    auto client = nettest::client();

    for (const auto& [path, total] : std::vector<std::pair<std::string, std::optional<uint64_t>>>{
             {"/a.tar.gz", bytes.size()}, {"/chunked", std::nullopt}}) {
        nettest::ProgressLog progress;
        auto r =
            download::download_to_file(client, server.url(path), target, nullptr, progress.step());
        ASSERT_TRUE(r) << path << " " << r.error().failure.message;
        EXPECT_EQ(*r, bytes.size()) << path;
        EXPECT_EQ(tests::slurp(target), bytes) << path;
        EXPECT_EQ(tests::mode_of(target), 0600u) << path;
        const auto calls = progress.calls();
        ASSERT_GT(calls.size(), 1u) << path << ": one call per chunk";
        std::uint64_t last = 0;
        for (const auto& c : calls) {
            EXPECT_GT(c.written, last) << path;
            EXPECT_EQ(c.total, total) << path;
            last = c.written;
        }
        EXPECT_EQ(last, bytes.size()) << path;
    }

    auto empty = download::download_to_file(client, server.url("/empty"), target, nullptr, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, 0u);
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(Http, DownloadNeverWritesThroughWhatStandsAtThePath) {
    tests::HttpServer server;
    server.file("/f", "fresh");
    nettest::Settings settings;
    auto client = nettest::client();

    // An earlier attempt's file, readable by others: replaced by a new owner-only file.
    tests::spit(target, "an older, longer partial download");
    fs::permissions(target, fs::perms(0644));
    ASSERT_TRUE(download::download_to_file(client, server.url("/f"), target, nullptr, {}));
    EXPECT_EQ(tests::slurp(target), "fresh");
    EXPECT_EQ(tests::mode_of(target), 0600u);

    // A link planted at the path: the file it points to is left alone.
    const auto victim = dir.path() / "victim";
    tests::spit(victim, "keep me");
    fs::remove(target);
    fs::create_symlink(victim, target);
    ASSERT_TRUE(download::download_to_file(client, server.url("/f"), target, nullptr, {}));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(tests::slurp(target), "fresh");
    EXPECT_EQ(tests::slurp(victim), "keep me");
}

TEST_F(Http, DownloadFailures) {
    tests::HttpServer server;
    const auto bytes = nettest::pattern(100'000);
    server.cut("/cut", bytes, 40'000);
    server.stall("/stalls", bytes, 30'000);
    server.file("/f", bytes);
    server.status("/missing", 404);
    nettest::Settings settings(
        [](download::HttpSettings& s) { s.timing.read = std::chrono::milliseconds(300); });
    auto client = nettest::client();

    auto cut = download::download_to_file(client, server.url("/cut"), target, nullptr, {});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), failed("响应内容读取失败", false));
    // What arrived stays on disk until the next attempt replaces it.
    EXPECT_EQ(tests::slurp(target), bytes.substr(0, 40'000));

    auto stalled = download::download_to_file(client, server.url("/stalls"), target, nullptr, {});
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), failed("请求超时", false));

    fs::remove(target);
    auto missing = download::download_to_file(client, server.url("/missing"), target, nullptr, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), failed("HTTP 404（资产不存在）", false));
    EXPECT_FALSE(fs::exists(target)) << "no file for an answer that is no success";

    auto nowhere = download::download_to_file(client, server.url("/f"),
                                              dir.path() / "no-such-folder" / "f", nullptr, {});
    ASSERT_FALSE(nowhere);
    EXPECT_TRUE(nowhere.error().failure.message.starts_with("创建临时文件失败："))
        << nowhere.error().failure.message;
    EXPECT_FALSE(nowhere.error().failure.sticky);
    server.release();
}

TEST_F(Http, APendingRequestEndsADownloadBeforeItIsSent) {
    tests::HttpServer server;
    server.file("/f", "x");
    nettest::Settings settings;
    auto client = nettest::client();
    download::InstallCtl skip, cancel;
    skip.request_skip();
    cancel.request_cancel();
    EXPECT_EQ(download::download_to_file(client, server.url("/f"), target, &skip, {}).error(),
              AttemptError::skipped());
    EXPECT_EQ(download::download_to_file(client, server.url("/f"), target, &cancel, {}).error(),
              AttemptError::cancelled());
    EXPECT_EQ(server.hits("/f"), 0u);
    EXPECT_EQ(skip.peek(), download::InstallRequest::None) << "the check consumed the request";
}

TEST_F(Http, ARequestEndsADownloadThatWaitsForItsNextChunkAtOnce) {
    tests::HttpServer server;
    const auto bytes = nettest::pattern(200'000);
    server.stall("/stalls", bytes, 64 * 1024);
    nettest::Settings settings(
        [](download::HttpSettings& s) { s.timing.read = nettest::kLongRead; });
    for (const auto request :
         {download::InstallRequest::Cancel, download::InstallRequest::SkipChannel}) {
        auto client = nettest::client();
        download::InstallCtl ctl;
        nettest::ProgressLog progress;
        auto running = std::async(std::launch::async, [&] {
            return download::download_to_file(client, server.url("/stalls"), target, &ctl,
                                              progress.step());
        });
        ASSERT_TRUE(progress.wait_for_bytes(64 * 1024));
        ctl.request(request);
        nettest::expect_prompt(running, server);
        auto r = running.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), request == download::InstallRequest::Cancel ? AttemptError::cancelled()
                                                                         : AttemptError::skipped());
        EXPECT_EQ(tests::slurp(target), bytes.substr(0, 64 * 1024))
            << "the partial file stays as far as it was written";
    }
}

TEST_F(Http, AWakeUpWithoutARequestLeavesTheDownloadRunning) {
    tests::HttpServer server;
    const auto bytes = nettest::pattern(200'000);
    server.stall("/stalls", bytes, 64 * 1024);
    nettest::Settings settings(
        [](download::HttpSettings& s) { s.timing.read = nettest::kLongRead; });
    auto client = nettest::client();
    download::InstallCtl ctl;
    nettest::ProgressLog progress;
    auto running = std::async(std::launch::async, [&] {
        return download::download_to_file(client, server.url("/stalls"), target, &ctl,
                                          progress.step());
    });
    ASSERT_TRUE(progress.wait_for_bytes(64 * 1024));
    ctl.request(download::InstallRequest::None);  // wakes the transfer, asks for nothing
    server.release();
    auto r = running.get();
    ASSERT_TRUE(r) << r.error().failure.message;
    EXPECT_EQ(tests::slurp(target), bytes);
}
