#include "install/proxy.hpp"

#include "foundation/fs_atomic.hpp"
#include "install/channels.hpp"
#include "support/config_fixture.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <future>

namespace fs = std::filesystem;

namespace {

config::AppConfig with_proxies(std::vector<std::string> proxies) {
    auto c = config::AppConfig::fresh();
    c.channels.proxies = std::move(proxies);
    return c;
}

std::string page(const app::CommandResult& r) {
    return r ? r->dump() : app::page_value(r.error()).dump();
}

nlohmann::json proxies_on_disk(const fs::path& file) {
    return nlohmann::json::parse(tests::slurp(file))["channels"]["proxies"];
}

}  // namespace

TEST(ProxyList, TheReplyIsCompactWithItsTwoKeysInOrder) {
    tests::ConfigFixture f(with_proxies({"https://x.example/", "not a url"}));
    EXPECT_EQ(page(download::cmd_get_proxy_list(f.handle)),
              R"({"direct":"https://github.com/Genymobile/scrcpy/releases","proxies":)"
              R"(["https://x.example/","not a url"]})");
}

TEST(ProxyList, EditsInOrder) {
    // Each step runs on the list the previous one left; the reply and the file both show it.
    struct Step {
        const char* name;
        bool add;
        std::string url;
        std::string reply;  // the page's value: the list's proxies, or the error
    };
    tests::ConfigFixture f(with_proxies({"https://hand.example/"}));
    for (
        const auto& s : std::vector<Step>{
            {"spaces and slash go", true, "  https://m.example/  ",
             R"(["https://hand.example/","https://m.example"])"},
            {"the same again", true, "https://m.example", R"({"code":"proxy.duplicate"})"},
            {"the same with its slash", true, "https://m.example/",
             R"({"code":"proxy.duplicate"})"},
            {"a hand-edited entry with a slash is no duplicate", true, "https://hand.example",
             R"(["https://hand.example/","https://m.example","https://hand.example"])"},
            {"a path is kept", true, "http://p.example:8080/gh/",
             R"(["https://hand.example/","https://m.example","https://hand.example","http://p.example:8080/gh"])"},
            {"blank", true, " \t ", R"({"code":"proxy.invalid","detail":"地址不能为空"})"},
            {"bare scheme", true, "https://",
             R"({"code":"proxy.invalid","detail":"地址缺少主机名"})"},
            {"only slashes", true, "http:////",
             R"({"code":"proxy.invalid","detail":"地址缺少主机名"})"},
            {"capital scheme", true, "HTTP://x.example",
             R"({"code":"proxy.invalid","detail":"地址必须以 http:// 或 https:// 开头"})"},
            {"other scheme", true, "socks5://x.example",
             R"({"code":"proxy.invalid","detail":"地址必须以 http:// 或 https:// 开头"})"},
            {"space inside", true, "https://x.example/a b",
             R"({"code":"proxy.invalid","detail":"地址中不能包含空格"})"},
            {"removal takes the exact text", false, "https://hand.example/ ",
             R"({"code":"proxy.notFound"})"},
            {"removing the hand-edited entry needs its slash", false, "https://hand.example/",
             R"(["https://m.example","https://hand.example","http://p.example:8080/gh"])"},
        }) {
        const auto before = f.memory().channels.proxies;
        const auto r = s.add ? download::cmd_add_proxy_address(f.handle, s.url)
                             : download::cmd_remove_proxy_address(f.handle, s.url);
        if (r) {
            EXPECT_EQ((*r)["proxies"].dump(), s.reply) << s.name;
        } else {
            EXPECT_EQ(page(r), s.reply) << s.name;
            EXPECT_EQ(f.memory().channels.proxies, before) << s.name << ": memory unchanged";
        }
        EXPECT_EQ(proxies_on_disk(f.file), nlohmann::json(f.memory().channels.proxies)) << s.name;
    }
}

TEST(ProxyList, RemovingATwiceListedTextRemovesBothAndTheLastLeavesTheDirectChannel) {
    tests::ConfigFixture f(with_proxies({"https://a", "https://b", "https://a"}));
    auto r = download::cmd_remove_proxy_address(f.handle, "https://a");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["proxies"], nlohmann::ordered_json({"https://b"}));
    auto last = download::cmd_remove_proxy_address(f.handle, "https://b");
    ASSERT_TRUE(last);
    EXPECT_TRUE((*last)["proxies"].empty());
    EXPECT_EQ(proxies_on_disk(f.file), nlohmann::json::array());
    EXPECT_EQ(download::resolve_channels(download::proxy_addresses(*f.handle.state())),
              std::vector<download::Channel>{download::Channel::direct()});
}

TEST(ProxyList, AFailedWriteLeavesFileAndMemoryAsTheyWere) {
    tests::ConfigFixture f(with_proxies({"https://a"}));
    const auto before = tests::slurp(f.file);
    // The write fails at its last step, after the temporary file was written.
    fs_atomic::set_fault_hook([](fs_atomic::Step step, const fs::path&) -> std::optional<int> {
        if (step == fs_atomic::Step::Rename) return EACCES;
        return std::nullopt;
    });
    auto added = download::cmd_add_proxy_address(f.handle, "https://b");
    auto removed = download::cmd_remove_proxy_address(f.handle, "https://a");
    fs_atomic::set_fault_hook({});
    for (const auto* r : {&added, &removed}) {
        ASSERT_FALSE(*r);
        EXPECT_EQ(app::page_value(r->error())["code"], "config.saveFailed");
        EXPECT_FALSE(app::page_value(r->error())["detail"].get<std::string>().empty());
    }
    EXPECT_EQ(f.memory().channels.proxies, std::vector<std::string>{"https://a"});
    EXPECT_EQ(tests::slurp(f.file), before);
}

TEST(ProxyList, ConcurrentEditsAllLand) {
    tests::ConfigFixture f(with_proxies({}));
    std::vector<std::future<app::CommandResult>> edits;
    for (int i = 0; i < 8; ++i)
        edits.push_back(std::async(std::launch::async, [&f, i] {
            return download::cmd_add_proxy_address(f.handle,
                                                   "https://p" + std::to_string(i) + ".example");
        }));
    for (auto& e : edits) EXPECT_TRUE(e.get());
    EXPECT_EQ(f.memory().channels.proxies.size(), 8u);
    EXPECT_EQ(proxies_on_disk(f.file), nlohmann::json(f.memory().channels.proxies));
}

TEST(ProxyList, FactoryProxiesComeFromTheEnvironmentSetting) {
    {
        tests::ScopedEnv unset(config::kDefaultProxiesVar, nullptr);
        EXPECT_EQ(config::AppConfig::fresh().channels.proxies,
                  (std::vector<std::string>{"https://ghfast.top", "https://gh-proxy.com"}));
    }
    {
        tests::ScopedEnv set(config::kDefaultProxiesVar,
                             " http://127.0.0.1:9/gh\thttp://127.0.0.1:9/mirror/\n");
        EXPECT_EQ(
            config::AppConfig::fresh().channels.proxies,
            (std::vector<std::string>{"http://127.0.0.1:9/gh", "http://127.0.0.1:9/mirror/"}));
    }
    {
        tests::ScopedEnv none(config::kDefaultProxiesVar, "");
        EXPECT_TRUE(config::AppConfig::fresh().channels.proxies.empty());
    }
}
