#include "install/channels.hpp"

#include "install/http_client.hpp"
#include "net_fixture.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <map>

namespace fs = std::filesystem;
using download::AttemptError;
using download::Channel;
using download::ChannelMemory;

namespace {

const std::string kHint = download::kInstallHint;

std::vector<std::string> labels(const std::vector<Channel>& channels) {
    std::vector<std::string> out;
    for (const auto& c : channels) out.push_back(c.label());
    return out;
}

// The log lines since `mark`, for the "env" scope only.
std::vector<std::string> env_lines(const tests::LogMark& mark) {
    std::vector<std::string> out;
    for (const auto& l : mark.lines())
        if (l.scope == "env") out.push_back(fmt::format("[{}] {}", l.level, l.message));
    return out;
}

}  // namespace

TEST(Channels, HowAChannelShowsAndBuildsItsUrl) {
    struct Case {
        Channel channel;
        std::string upstream;
        std::string url;
        std::string label;
        std::string view;
    };
    for (const auto& c : std::vector<Case>{
             {Channel::direct(), "https://github.com/a/b.zip", "https://github.com/a/b.zip",
              "GitHub 直连", R"({"kind":"official"})"},
             {Channel::proxy("https://mirror.example/"), "https://github.com/a/b.zip",
              "https://mirror.example/https://github.com/a/b.zip", "代理 https://mirror.example/",
              R"({"kind":"proxy","url":"https://mirror.example/"})"},
             {Channel::proxy("http://m.example/gh///"), "//github.com/x",
              "http://m.example/gh/github.com/x", "代理 http://m.example/gh///",
              R"({"kind":"proxy","url":"http://m.example/gh///"})"},
             // Credentials stay in the URL fetched and out of the label.
             {Channel::proxy("https://ann:pw@m.example"), "https://github.com/x",
              "https://ann:pw@m.example/https://github.com/x", "代理 https://***@m.example",
              R"({"kind":"proxy","url":"https://ann:pw@m.example"})"}}) {
        EXPECT_EQ(c.channel.url_for(c.upstream), c.url);
        EXPECT_EQ(c.channel.label(), c.label);
        EXPECT_EQ(c.channel.view().to_json().dump(), c.view);
    }
    EXPECT_EQ(Channel::direct(), Channel::direct());
    EXPECT_EQ(Channel::proxy("https://a"), Channel::proxy("https://a"));
    EXPECT_NE(Channel::proxy("https://a"), Channel::proxy("https://a/"));
    EXPECT_NE(Channel::proxy(""), Channel::direct());
}

TEST(Channels, CredentialsAreRedactedInAnyText) {
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"https://u:p@h.example/x", "https://***@h.example/x"},
             {"http://user@h.example", "http://***@h.example"},
             {"fail at https://a:b@c:8080?q=1 then http://d:e@f/g",
              "fail at https://***@c:8080?q=1 then http://***@f/g"},
             {"https://h.example/path@not-userinfo", "https://h.example/path@not-userinfo"},
             {"https://a:b@c@h.example/", "https://***@h.example/"},
             {"no url here", "no url here"},
             {"", ""}})
        EXPECT_EQ(download::redact_credentials(in), out) << in;
}

TEST(Channels, ResolvedFromTheConfiguredAddresses) {
    const auto channels =
        download::resolve_channels({"https://a.example/", "ftp://bad", "  http://b.example  ",
                                    "https://", "HTTPS://c", "https://d.example/x y"});
    EXPECT_EQ(channels,
              (std::vector<Channel>{Channel::direct(), Channel::proxy("https://a.example"),
                                    Channel::proxy("http://b.example")}));
    EXPECT_EQ(download::resolve_channels({}), std::vector<Channel>{Channel::direct()});
}

TEST(Channels, UsableChannelsLeaveOutTheRemembered) {
    const std::vector<Channel> all{Channel::direct(), Channel::proxy("https://a"),
                                   Channel::proxy("https://b")};
    ChannelMemory m;
    EXPECT_EQ(download::usable_channels(m, all), all);
    m.failed = {Channel::direct()};
    m.skipped = {Channel::proxy("https://b"), Channel::proxy("https://elsewhere")};
    EXPECT_EQ(download::usable_channels(m, all), std::vector<Channel>{Channel::proxy("https://a")});
    m.skipped.push_back(Channel::proxy("https://a"));
    EXPECT_EQ(download::usable_channels(m, all), all) << "all excluded: all are tried again";
    m.clear();
    EXPECT_TRUE(m.failed.empty() && m.skipped.empty());
}

TEST(Channels, RecordingAnAttempt) {
    ChannelMemory m;
    std::vector<std::string> notes;
    const auto p = Channel::proxy("https://u:secret@p.example");
    download::record_attempt_error(m, notes, Channel::direct(),
                                   AttemptError::failed({"请求超时", true}));
    download::record_attempt_error(m, notes, Channel::direct(),
                                   AttemptError::failed({"无法建立连接", true}));
    download::record_attempt_error(m, notes, p,
                                   AttemptError::failed({"HTTP 404（资产不存在）", false}));
    download::record_attempt_error(m, notes, p, AttemptError::skipped());
    download::record_attempt_error(m, notes, p, AttemptError::skipped());
    download::record_attempt_error(m, notes, Channel::direct(), AttemptError::cancelled());
    EXPECT_EQ(m.failed, std::vector<Channel>{Channel::direct()}) << "each channel once";
    EXPECT_EQ(m.skipped, std::vector<Channel>{p});
    EXPECT_EQ(notes,
              (std::vector<std::string>{"GitHub 直连：请求超时", "GitHub 直连：无法建立连接",
                                        "代理 https://***@p.example：HTTP 404（资产不存在）"}));
}

namespace {

// What the scripted work does on one channel.
struct Step {
    enum Kind { Ok, Fail, Skip, Cancel } kind = Ok;
    std::string message;
    bool sticky = false;
};
Step ok() {
    return {Step::Ok, {}, false};
}
Step fail(std::string m, bool sticky) {
    return {Step::Fail, std::move(m), sticky};
}
Step skip() {
    return {Step::Skip, {}, false};
}
Step cancel() {
    return {Step::Cancel, {}, false};
}

const Channel kDirect = Channel::direct();
const Channel kA = Channel::proxy("https://a.example");
const Channel kB = Channel::proxy("https://b.example");

}  // namespace

TEST(AttemptLoop, Table) {
    struct Case {
        const char* name;
        std::vector<Channel> channels;
        ChannelMemory before;
        std::map<std::string, Step> steps;  // by label; a channel without a step is not expected
        // The result: the channel that succeeded, or the failure text ("cancelled" for a cancel).
        std::string result;
        std::vector<std::string> log;
        std::vector<Channel> failed_after, skipped_after;
    };
    const std::vector<Case> cases{
        {"direct fails sticky, the proxy delivers",
         {kDirect, kA},
         {},
         {{kDirect.label(), fail("无法建立连接", true)}, {kA.label(), ok()}},
         kA.label(),
         {"[INFO] 尝试下载通道 1/2：GitHub 直连",
          "[WARN] 通道「GitHub 直连」失败：无法建立连接（本次运行内不再尝试该通道）",
          "[INFO] 尝试下载通道 2/2：代理 https://a.example"},
         {kDirect},
         {}},
        {"a remembered failure starts the next run at the proxy",
         {kDirect, kA, kB},
         {{kDirect}, {}},
         {{kA.label(), ok()}},
         kA.label(),
         {"[INFO] 尝试下载通道 1/2：代理 https://a.example"},
         {kDirect},
         {}},
        {"a 404 is not remembered",
         {kDirect, kA},
         {},
         {{kDirect.label(), fail("HTTP 404（资产不存在）", false)}, {kA.label(), ok()}},
         kA.label(),
         {"[INFO] 尝试下载通道 1/2：GitHub 直连",
          "[WARN] 通道「GitHub 直连」失败：HTTP 404（资产不存在）",
          "[INFO] 尝试下载通道 2/2：代理 https://a.example"},
         {},
         {}},
        {"a skip goes on with the next channel and is remembered",
         {kDirect, kA},
         {},
         {{kDirect.label(), skip()}, {kA.label(), ok()}},
         kA.label(),
         {"[INFO] 尝试下载通道 1/2：GitHub 直连",
          "[INFO] 用户切换通道：跳过「GitHub 直连」（不计为失败）",
          "[INFO] 尝试下载通道 2/2：代理 https://a.example"},
         {},
         {kDirect}},
        {"no proxies: one note",
         {kDirect},
         {},
         {{kDirect.label(), fail("请求超时", true)}},
         "全部下载通道均失败（GitHub 直连：请求超时）。" + kHint,
         {"[INFO] 尝试下载通道 1/1：GitHub 直连",
          "[WARN] 通道「GitHub 直连」失败：请求超时（本次运行内不再尝试该通道）"},
         {kDirect},
         {}},
        {"every channel fails",
         {kDirect, kA},
         {},
         {{kDirect.label(), fail("HTTP 429（可能被限流）", false)},
          {kA.label(), fail("响应内容读取失败", false)}},
         "全部下载通道均失败（GitHub 直连：HTTP 429（可能被限流）；代理 "
         "https://a.example：响应内容读取失败）。" +
             kHint,
         {"[INFO] 尝试下载通道 1/2：GitHub 直连",
          "[WARN] 通道「GitHub 直连」失败：HTTP 429（可能被限流）",
          "[INFO] 尝试下载通道 2/2：代理 https://a.example",
          "[WARN] 通道「代理 https://a.example」失败：响应内容读取失败"},
         {},
         {}},
        {"every channel skipped",
         {kDirect, kA},
         {},
         {{kDirect.label(), skip()}, {kA.label(), skip()}},
         "本次下载未完成：可用通道都被你跳过了。" + kHint,
         {"[INFO] 尝试下载通道 1/2：GitHub 直连",
          "[INFO] 用户切换通道：跳过「GitHub 直连」（不计为失败）",
          "[INFO] 尝试下载通道 2/2：代理 https://a.example",
          "[INFO] 用户切换通道：跳过「代理 https://a.example」（不计为失败）"},
         {},
         {kDirect, kA}},
        {"every channel remembered: all are tried again in order",
         {kDirect, kA},
         {{kDirect}, {kA}},
         {{kDirect.label(), fail("请求超时", true)}, {kA.label(), ok()}},
         kA.label(),
         {"[INFO] 尝试下载通道 1/2：GitHub 直连",
          "[WARN] 通道「GitHub 直连」失败：请求超时（本次运行内不再尝试该通道）",
          "[INFO] 尝试下载通道 2/2：代理 https://a.example"},
         {kDirect},
         {kA}},
        {"a cancel ends the loop and records nothing",
         {kDirect, kA, kB},
         {},
         {{kDirect.label(), fail("HTTP 500", false)}, {kA.label(), cancel()}},
         "cancelled",
         {"[INFO] 尝试下载通道 1/3：GitHub 直连", "[WARN] 通道「GitHub 直连」失败：HTTP 500",
          "[INFO] 尝试下载通道 2/3：代理 https://a.example"},
         {},
         {}},
    };
    for (const auto& c : cases) {
        app::Locked<ChannelMemory> memory(c.before);
        std::vector<std::string> announced, ran;
        tests::LogMark mark;
        auto r = download::attempt_channels(
            memory, c.channels, nullptr,
            [&](std::size_t i, std::size_t n, const Channel& ch) {
                announced.push_back(fmt::format("{}/{} {}", i, n, ch.label()));
            },
            [&](const Channel& ch) -> std::expected<std::string, AttemptError> {
                ran.push_back(ch.label());
                const auto it = c.steps.find(ch.label());
                if (it == c.steps.end()) {
                    ADD_FAILURE() << c.name << ": unexpected attempt on " << ch.label();
                    return std::unexpected(AttemptError::cancelled());
                }
                switch (it->second.kind) {
                    case Step::Ok:
                        return "value from " + ch.label();
                    case Step::Fail:
                        return std::unexpected(
                            AttemptError::failed({it->second.message, it->second.sticky}));
                    case Step::Skip:
                        return std::unexpected(AttemptError::skipped());
                    case Step::Cancel:
                        return std::unexpected(AttemptError::cancelled());
                }
                return std::unexpected(AttemptError::cancelled());
            });
        if (r) {
            EXPECT_EQ(r->channel.label(), c.result) << c.name;
            EXPECT_EQ(r->value, "value from " + c.result) << c.name;
        } else if (r.error().cancelled) {
            EXPECT_EQ("cancelled", c.result) << c.name;
            EXPECT_TRUE(r.error().text.empty()) << c.name;
        } else {
            EXPECT_EQ(r.error().text, c.result) << c.name;
        }
        EXPECT_EQ(env_lines(mark), c.log) << c.name;
        EXPECT_EQ(labels(memory.copy().failed), labels(c.failed_after)) << c.name;
        EXPECT_EQ(labels(memory.copy().skipped), labels(c.skipped_after)) << c.name;
        // One announcement per attempt, with the same numbering as the log.
        EXPECT_EQ(announced.size(), ran.size()) << c.name;
    }
}

TEST(AttemptLoop, ARequestMadeBetweenAttemptsEndsTheNextOneBeforeItRuns) {
    app::Locked<ChannelMemory> memory;
    auto ctl = std::make_shared<download::InstallCtl>();
    std::vector<std::string> ran;
    auto r = download::attempt_channels(
        memory, {kDirect, kA, kB}, ctl,
        [&](std::size_t i, std::size_t, const Channel&) {
            // The user asks while no attempt waits: before the second one starts.
            if (i == 2) ctl->request_cancel();
        },
        [&](const Channel& ch) -> std::expected<int, AttemptError> {
            ran.push_back(ch.label());
            return std::unexpected(AttemptError::failed({"HTTP 500", false}));
        });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().cancelled);
    EXPECT_EQ(ran, std::vector<std::string>{kDirect.label()});

    // A skip asked the same way skips the second channel without running it.
    ran.clear();
    auto skipped = download::attempt_channels(
        memory, {kDirect, kA, kB}, ctl,
        [&](std::size_t i, std::size_t, const Channel&) {
            if (i == 2) ctl->request_skip();
        },
        [&](const Channel& ch) -> std::expected<int, AttemptError> {
            ran.push_back(ch.label());
            if (ch == kB) return 3;
            return std::unexpected(AttemptError::failed({"HTTP 500", false}));
        });
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->channel, kB);
    EXPECT_EQ(ran, (std::vector<std::string>{kDirect.label(), kB.label()}));
    EXPECT_EQ(memory.copy().skipped, std::vector<Channel>{kA});
}

// The loop over real downloads from the local server: the direct route is the upstream URL, the
// proxies are prefix routes of the same server.
class NetLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        server.proxy_prefix("/gh");
        server.proxy_prefix("/mirror");
        server.file("/scrcpy.tar.gz", bytes);
    }
    // The download of one channel, as the verified download does it.
    auto work(download::HttpClient& client, const std::string& upstream,
              download::InstallCtl* ctl = nullptr) {
        return [&client, upstream, ctl, this](const Channel& ch) {
            return download::download_to_file(client, ch.url_for(upstream), target, ctl,
                                              progress.step());
        };
    }
    nettest::NoEnvProxies no_proxies;
    tests::TempDir dir{"channels"};
    fs::path target = dir.path() / "scrcpy.tar.gz";
    tests::HttpServer server;
    const std::string bytes = nettest::pattern(200'000);
    nettest::ProgressLog progress;
    app::Locked<ChannelMemory> memory;
};

TEST_F(NetLoop, AnUnreachableDirectRouteFallsToTheProxyAndStaysOutForTheRun) {
    tests::LoopbackListener dead(false);
    const std::string upstream = "http://127.0.0.1:" + std::to_string(dead.port) + "/scrcpy.tar.gz";
    const auto channels = download::resolve_channels({server.url("/gh") + "/"});
    nettest::Settings settings;
    auto client = nettest::client();
    tests::LogMark mark;
    auto r = download::attempt_channels(memory, channels, nullptr, {}, work(client, upstream));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->channel, Channel::proxy(server.url("/gh")));
    EXPECT_EQ(r->value, bytes.size());
    EXPECT_EQ(tests::slurp(target), bytes);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/gh/" + upstream) << "exactly one / between them";
    EXPECT_EQ(env_lines(mark),
              (std::vector<std::string>{
                  "[INFO] 尝试下载通道 1/2：GitHub 直连",
                  "[WARN] 通道「GitHub 直连」失败：无法建立连接（本次运行内不再尝试该通道）",
                  "[INFO] 尝试下载通道 2/2：代理 " + server.url("/gh")}));

    // The next download, in any command, starts at the proxy with one channel fewer.
    std::vector<std::string> announced;
    tests::LogMark again;
    auto next = download::attempt_channels(
        memory, channels, nullptr,
        [&](std::size_t i, std::size_t n, const Channel& c) {
            announced.push_back(fmt::format("{}/{} {}", i, n, c.label()));
        },
        work(client, upstream));
    ASSERT_TRUE(next);
    EXPECT_EQ(announced, std::vector<std::string>{"1/1 代理 " + server.url("/gh")});
}

TEST_F(NetLoop, ASkipWhileTheDirectRouteHangsMovesOnAtOnce) {
    server.hang("/hangs.tar.gz");
    const std::string upstream = server.url("/hangs.tar.gz");
    server.file("/hangs.tar.gz-mirror", bytes);
    nettest::Settings settings(
        [](download::HttpSettings& s) { s.timing.read = nettest::kLongRead; });
    auto client = nettest::client();
    auto ctl = std::make_shared<download::InstallCtl>();
    std::vector<std::string> announced;
    tests::LogMark mark;
    auto running = std::async(std::launch::async, [&] {
        return download::attempt_channels(
            memory, download::resolve_channels({server.url("/mirror")}), ctl,
            [&](std::size_t i, std::size_t n, const Channel& c) {
                announced.push_back(fmt::format("{}/{} {}", i, n, c.label()));
            },
            [&](const Channel& ch) {
                // The mirror keeps its copy under another name.
                const auto url = ch.is_direct() ? upstream : ch.url_for(upstream + "-mirror");
                return download::download_to_file(client, url, target, ctl.get(), progress.step());
            });
    });
    ASSERT_TRUE(server.wait_for_hits("/hangs.tar.gz", 1));
    ctl->request_skip();
    nettest::expect_prompt(running, server);
    auto r = running.get();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->channel, Channel::proxy(server.url("/mirror")));
    EXPECT_EQ(tests::slurp(target), bytes);
    EXPECT_EQ(announced,
              (std::vector<std::string>{"1/2 GitHub 直连", "2/2 代理 " + server.url("/mirror")}));
    EXPECT_EQ(memory.copy().skipped, std::vector<Channel>{Channel::direct()});
    EXPECT_TRUE(memory.copy().failed.empty());
    EXPECT_EQ(env_lines(mark)[1], "[INFO] 用户切换通道：跳过「GitHub 直连」（不计为失败）");
    server.release();
}

TEST_F(NetLoop, ACancelMidDownloadEndsTheRun) {
    server.stall("/big.tar.gz", bytes, 50'000);
    const std::string upstream = server.url("/big.tar.gz");
    nettest::Settings settings(
        [](download::HttpSettings& s) { s.timing.read = nettest::kLongRead; });
    auto client = nettest::client();
    auto ctl = std::make_shared<download::InstallCtl>();
    auto running = std::async(std::launch::async, [&] {
        return download::attempt_channels(memory, download::resolve_channels({server.url("/gh")}),
                                          ctl, {}, work(client, upstream, ctl.get()));
    });
    ASSERT_TRUE(progress.wait_for_bytes(50'000));
    ctl->request_cancel();
    nettest::expect_prompt(running, server);
    auto r = running.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().cancelled);
    EXPECT_EQ(server.hits("/big.tar.gz"), 1u) << "no other channel was tried";
    EXPECT_TRUE(memory.copy().failed.empty());
    EXPECT_TRUE(memory.copy().skipped.empty());
    server.release();
}

TEST_F(NetLoop, EveryChannelFailingGivesTheTextWithEveryNote) {
    const std::string upstream = server.url("/missing.tar.gz");
    nettest::Settings settings;
    auto client = nettest::client();
    auto r = download::attempt_channels(
        memory, download::resolve_channels({server.url("/gh"), server.url("/mirror")}), nullptr, {},
        work(client, upstream));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              fmt::format("全部下载通道均失败（GitHub 直连：HTTP 404（资产不存在）；代理 {}：HTTP "
                          "404（资产不存在）；代理 {}：HTTP 404（资产不存在））。{}",
                          server.url("/gh"), server.url("/mirror"), kHint));
    EXPECT_TRUE(memory.copy().failed.empty()) << "a 404 keeps every channel eligible";
}

TEST_F(NetLoop, ProxyCredentialsAreUsedButNeverLogged) {
    const std::string upstream = server.url("/missing.tar.gz");
    const std::string proxy =
        "http://alice:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/gh";
    nettest::Settings settings;
    auto client = nettest::client();
    tests::LogMark mark;
    auto r = download::attempt_channels(memory, download::resolve_channels({proxy}), nullptr, {},
                                        work(client, upstream));
    ASSERT_FALSE(r);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].authorization, "Basic YWxpY2U6czNjcmV0") << "the proxy got its credentials";
    const auto lines = mark.since();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("alice"), std::string::npos) << line;
    }
    EXPECT_EQ(r.error().text.find("s3cret"), std::string::npos);
    EXPECT_NE(r.error().text.find("代理 http://***@127.0.0.1"), std::string::npos)
        << r.error().text;
}
