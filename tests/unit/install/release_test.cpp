#include "install/release.hpp"

#include "install/commands.hpp"
#include "release_fixture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace fs = std::filesystem;
using download::Target;
using releasetest::kHint;

namespace {

const scrcpy::Platform kLinux{"linux", "x86_64", "linux-x86_64", "tar.gz"};
const scrcpy::Platform kWindows{"windows", "x86_64", "win64", "zip"};

}  // namespace

TEST(ReleaseNames, ArchiveNamesAndTheEnvironmentSettings) {
    EXPECT_EQ(download::asset_at(kLinux, "5.0.1"), "scrcpy-linux-x86_64-v5.0.1.tar.gz");
    EXPECT_EQ(download::asset_at(kWindows, "3.3"), "scrcpy-win64-v3.3.zip");
    {
        tests::ScopedEnv a{download::kReleaseEndpointVar, nullptr};
        tests::ScopedEnv b{download::kDownloadBaseVar, "  "};
        EXPECT_EQ(download::release_endpoint(), download::kDefaultReleaseEndpoint);
        EXPECT_EQ(download::download_base(), download::kDefaultDownloadBase);
    }
    tests::ScopedEnv a{download::kReleaseEndpointVar, "http://127.0.0.1:9/latest"};
    tests::ScopedEnv b{download::kDownloadBaseVar, "http://127.0.0.1:9/dl//"};
    EXPECT_EQ(download::release_endpoint(), "http://127.0.0.1:9/latest");
    EXPECT_EQ(download::download_base(), "http://127.0.0.1:9/dl");
    auto best = download::best_fit_target();
    ASSERT_TRUE(best) << best.error();
    EXPECT_EQ(*best, (Target{"5.0.1", "scrcpy-linux-x86_64-v5.0.1.tar.gz",
                             "http://127.0.0.1:9/dl/v5.0.1/scrcpy-linux-x86_64-v5.0.1.tar.gz",
                             std::nullopt}));
    auto fallback = download::target_from_api("HTTP 404（资产不存在）");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->url, best->url);
    EXPECT_EQ(fallback->note,
              "无法查询官方最新版本（HTTP 404（资产不存在）），本次改为下载最佳适配版本 v5.0.1。");
}

TEST(ReleaseLookup, ReadingTheDescription) {
    tests::ScopedEnv base{download::kDownloadBaseVar, "http://127.0.0.1:9/dl"};
    const std::string ok_asset = "scrcpy-linux-x86_64-v3.1.tar.gz";
    const std::string link = "http://127.0.0.1:9/files/" + ok_asset;
    const std::string no_asset_text =
        "官方发布 v3.1 中没有本平台的发布包（应为 scrcpy-linux-x86_64-v3.1.tar.gz），未开始下载。";
    struct Case {
        const char* name;
        std::string body;
        std::expected<Target, std::string> want;  // the value, or the failure text
        std::expected<scrcpy::Platform, std::string> platform = kLinux;
        bool prefix = false;  // the failure text only starts so (it ends with the parser's own)
    };
    auto target = [](std::string v, std::string a, std::string u) {
        return std::expected<Target, std::string>(Target{v, a, u, std::nullopt});
    };
    auto failure = [](std::string t) {
        return std::expected<Target, std::string>(std::unexpect, t);
    };
    const std::vector<Case> cases{
        {"one_v_and_a_link", releasetest::release_json("v3.1", {ok_asset}, {link}),
         target("3.1", ok_asset, link)},
        {"every_leading_v_goes", releasetest::release_json("vv3.1", {ok_asset}, {link}),
         target("3.1", ok_asset, link)},
        {"without_a_link_the_download_base", releasetest::release_json("v3.1", {ok_asset}),
         target("3.1", ok_asset, "http://127.0.0.1:9/dl/v3.1/" + ok_asset)},
        {"the_version_in_the_name_is_not_compared",
         releasetest::release_json("v3.1", {"scrcpy-linux-x86_64-v3.0.tar.gz", ok_asset}),
         target("3.1", "scrcpy-linux-x86_64-v3.0.tar.gz",
                "http://127.0.0.1:9/dl/v3.1/scrcpy-linux-x86_64-v3.0.tar.gz")},
        {"other_platforms_and_path_names_are_passed_over",
         releasetest::release_json(
             "v3.1",
             {"scrcpy-win64-v3.1.zip", "scrcpy-linux-x86_64-v3.1/../x.tar.gz",
              "scrcpy-linux-x86_64-v3.1\\x.tar.gz", "scrcpy-linux-x86_64-v3.1.zip", ok_asset}),
         target("3.1", ok_asset, "http://127.0.0.1:9/dl/v3.1/" + ok_asset)},
        {"assets_that_are_no_objects_or_lack_a_text_name",
         R"({"tag_name":"v3.1","assets":[7,{"name":5},{"size":1},{"name":")" + ok_asset +
             R"(","browser_download_url":9}]})",
         target("3.1", ok_asset, "http://127.0.0.1:9/dl/v3.1/" + ok_asset)},
        {"the_windows_row", releasetest::release_json("v3.1", {ok_asset, "scrcpy-win64-v3.1.zip"}),
         target("3.1", "scrcpy-win64-v3.1.zip", "http://127.0.0.1:9/dl/v3.1/scrcpy-win64-v3.1.zip"),
         kWindows},
        {"not_json", "<html>rate limited</html>", failure("发布信息解析失败："), kLinux, true},
        {"not_an_object", "[1,2]", failure("发布信息中缺少版本号")},
        {"no_tag", R"({"assets":[]})", failure("发布信息中缺少版本号")},
        {"tag_not_text", R"({"tag_name":31})", failure("发布信息中缺少版本号")},
        {"tag_only_v", R"({"tag_name":"vvv"})", failure("发布信息中的版本号为空")},
        {"tag_empty", R"({"tag_name":""})", failure("发布信息中的版本号为空")},
        {"no_assets_array", R"({"tag_name":"v3.1","assets":{}})", failure(no_asset_text)},
        {"no_asset_for_this_platform", releasetest::release_json("v3.1", {"scrcpy-win64-v3.1.zip"}),
         failure(no_asset_text)},
        {"no_platform_row", releasetest::release_json("v3.1", {ok_asset}),
         failure("当前平台暂不受支持：plan9/mips"),
         std::unexpected(std::string("当前平台暂不受支持：plan9/mips"))},
    };
    for (const auto& c : cases) {
        const auto got = download::parse_latest_release_for(c.body, c.platform);
        if (c.want) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(*got, *c.want) << c.name;
        } else if (c.prefix) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_TRUE(got.error().starts_with(c.want.error())) << got.error();
            EXPECT_GT(got.error().size(), c.want.error().size()) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), c.want.error()) << c.name;
        }
    }
}

TEST(ReleaseLookup, UpdateStates) {
    struct Case {
        const char* installed;
        const char* latest;
        const char* state;
    };
    for (const auto& c : std::vector<Case>{{"5.0.1", "5.0.1", "upToDate"},
                                           {"5.0", "5.0.0", "upToDate"},
                                           {"5.0.1", "3.3", "installedNewer"},
                                           {"3.3", "5.0.1", "updateAvailable"},
                                           {"5.9", "5.10", "updateAvailable"},
                                           {"unknown", "3.3", "notInstalled"}})
        EXPECT_EQ(download::update_state(c.installed, c.latest), c.state)
            << c.installed << " vs " << c.latest;
}

// The update check against the local server, with the installed version read from the fake
// scrcpy in a custom folder.
class UpdateCheck : public releasetest::ReleaseTest {
  protected:
    void SetUp() override {
        ReleaseTest::SetUp();
        fs::create_directories(custom);
        f.handle.state()->config.with([&](config::AppConfig& c) { c.scrcpyDir = custom.string(); });
    }
    void installed_says(const std::string& version_line) {
        tests::install_fake_tools(custom);
        tests::write_fake_scenario(
            custom, {{"scrcpy", nlohmann::json::array(
                                    {{{"args", {"--version"}}, {"stdout", version_line}}})}});
    }
    fs::path custom = dir.path() / "tools";
};

TEST_F(UpdateCheck, ComparesTheInstalledWithTheLatestRelease) {
    struct Case {
        const char* name;
        std::optional<std::string> version_line;  // none: nothing installed
        std::string reply;
    };
    server.text("/api/latest", releasetest::release_json("v3.3", {releasetest::asset_for("3.3")}));
    for (const auto& c : std::vector<Case>{
             {"older", "scrcpy 3.1 <https://github.com/Genymobile/scrcpy>\n",
              R"({"latest":"3.3","bestFit":"5.0.1","installed":"3.1","state":"updateAvailable"})"},
             {"same", "scrcpy 3.3\n",
              R"({"latest":"3.3","bestFit":"5.0.1","installed":"3.3","state":"upToDate"})"},
             {"newer", "scrcpy v5.0.1\n",
              R"({"latest":"3.3","bestFit":"5.0.1","installed":"5.0.1","state":"installedNewer"})"},
             {"nothing", std::nullopt,
              R"({"latest":"3.3","bestFit":"5.0.1","installed":"unknown","state":"notInstalled"})"},
         }) {
        fs::remove_all(custom);
        fs::create_directories(custom);
        if (c.version_line) installed_says(*c.version_line);
        auto reply = download::cmd_check_update(f.handle);
        ASSERT_TRUE(reply) << c.name << ": " << app::CommandError(reply.error()).dump();
        EXPECT_EQ(reply->dump(), c.reply) << c.name;
    }
    EXPECT_EQ(f.shell->events_named("scrcpy-install-progress").size(), 0u) << "nothing announced";
}

TEST_F(UpdateCheck, FailuresAreUpdateCheckFailedWithTheText) {
    installed_says("scrcpy 3.1\n");
    struct Case {
        const char* name;
        std::optional<std::string> body;  // none: the endpoint answers 404
        std::string detail;               // a prefix of the detail
    };
    for (const auto& c : std::vector<Case>{
             {"malformed", "{\"tag_name\":", "发布信息解析失败："},
             {"no_tag", R"({"name":"x"})", "发布信息中缺少版本号"},
             {"missing_asset", releasetest::release_json("v3.3", {"scrcpy-win64-v3.3.zip"}),
              "官方发布 v3.3 中没有本平台的发布包（应为 "
              "scrcpy-linux-x86_64-v3.3.tar.gz），未开始下载。"},
             {"every_channel_fails", std::nullopt,
              fmt::format("全部下载通道均失败（GitHub 直连：HTTP 404（资产不存在））。{}", kHint)},
         }) {
        if (c.body)
            server.text("/api/latest", *c.body);
        else
            server.status("/api/latest", 404);
        auto reply = download::cmd_check_update(f.handle);
        ASSERT_FALSE(reply) << c.name;
        const auto j = nlohmann::json::parse(app::CommandError(reply.error()).dump());
        EXPECT_EQ(j["code"], "update.checkFailed") << c.name;
        EXPECT_TRUE(j["detail"].get<std::string>().starts_with(c.detail))
            << c.name << ": " << j["detail"];
    }
}

TEST_F(UpdateCheck, AnUnreachableDirectRouteFallsToAProxyAndIsRemembered) {
    installed_says("scrcpy 3.1\n");
    tests::LoopbackListener dead(false);
    const std::string dead_endpoint = fmt::format("http://127.0.0.1:{}/api/latest", dead.port);
    tests::ScopedEnv unreachable{download::kReleaseEndpointVar, dead_endpoint.c_str()};
    server.proxy_prefix("/gh");
    server.text("/api/latest", releasetest::release_json("v3.3", {releasetest::asset_for("3.3")}));
    set_proxies({server.url("/gh")});
    tests::LogMark mark;
    auto reply = download::cmd_check_update(f.handle);
    ASSERT_TRUE(reply) << app::CommandError(reply.error()).dump();
    EXPECT_EQ((*reply)["state"], "updateAvailable");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/gh/" + dead_endpoint);
    EXPECT_EQ(releasetest::env_lines(mark),
              (std::vector<std::string>{
                  "[INFO] 尝试下载通道 1/2：GitHub 直连",
                  "[WARN] 通道「GitHub 直连」失败：无法建立连接（本次运行内不再尝试该通道）",
                  "[INFO] 尝试下载通道 2/2：代理 " + server.url("/gh")}));
    EXPECT_EQ(f.handle.state()->channel_memory.copy().failed,
              std::vector<download::Channel>{download::Channel::direct()});
}
