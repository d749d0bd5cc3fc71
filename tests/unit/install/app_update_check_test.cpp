#include "install/app_update/check.hpp"

#include "install/commands.hpp"
#include "net_fixture.hpp"
#include "support/handle_fixture.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using app_update::AppUpdateCheck;
using app_update::AppUpdateError;
using app_update::AppUpdatePlan;
using app_update::PackageKind;
using app_update::PendingAppUpdate;
using app_update::Release;
using app_update::ReleaseAsset;

namespace app_update {
inline void PrintTo(const AppUpdateError& e, std::ostream* os) {
    *os << "{" << e.kind << ", \"" << e.message << "\"}";
}
inline void PrintTo(PackageKind k, std::ostream* os) {
    *os << kind_name(k);
}
}  // namespace app_update

namespace {

// A digest with upper- and lower-case letters, as a release may give it.
const std::string kDigest = "0123456789ABCDEFabcdef0123456789abcdef0123456789ABCDEF0123456789";
const std::string kDigestLower = "0123456789abcdefabcdef0123456789abcdef0123456789abcdef0123456789";
const char* kNoDigest = "更新包缺少可用的 SHA-256 校验值，暂不能自动更新";
const char* kAppImage = "Panelwright_2.9.1_linux_amd64.AppImage";

struct AssetSpec {
    AssetSpec(std::string n, std::optional<std::string> u = std::nullopt,
              std::optional<std::string> d = kDigest)
        : name(std::move(n)), url(std::move(u)), digest(std::move(d)) {}
    std::string name;
    std::optional<std::string> url;
    std::optional<std::string> digest;
};

// A release description as the code-hosting site sends it, with keys the check does not read.
std::string release_body(const std::string& tag, const std::vector<AssetSpec>& assets,
                         bool draft = false, bool prerelease = false) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& a : assets) {
        nlohmann::ordered_json j{{"name", a.name}, {"size", 1}, {"uploader", {{"login", "ci"}}}};
        j["browser_download_url"] = a.url ? nlohmann::ordered_json(*a.url) : nullptr;
        if (a.digest) j["digest"] = *a.digest;
        list.push_back(std::move(j));
    }
    return nlohmann::ordered_json{{"url", "https://api.example/1"},
                                  {"tag_name", tag},
                                  {"name", "Panelwright " + tag},
                                  {"draft", draft},
                                  {"prerelease", prerelease},
                                  {"assets", list},
                                  {"body", "notes"}}
        .dump();
}

std::vector<std::string> scope_lines(const tests::LogMark& mark) {
    std::vector<std::string> out;
    for (const auto& l : mark.lines())
        if (l.scope == "app-update") out.push_back(fmt::format("[{}] {}", l.level, l.message));
    return out;
}

}  // namespace

TEST(AppUpdateNames, AliasesAndExpectedNamesForEveryKindAndLabel) {
    EXPECT_EQ(app_update::arch_aliases("x86_64"), (std::vector<std::string>{"amd64", "x86_64"}));
    EXPECT_EQ(app_update::arch_aliases("aarch64"), (std::vector<std::string>{"arm64", "aarch64"}));
    EXPECT_TRUE(app_update::arch_aliases("riscv64").empty());
    EXPECT_TRUE(app_update::arch_aliases("").empty());

    struct Case {
        PackageKind kind;
        const char* label;
        std::vector<std::string> names;
    };
    using V = std::vector<std::string>;
    const std::vector<Case> cases{
        // The macOS build's list for 2.9.1.
        {PackageKind::Dmg, "x86_64",
         V{"Panelwright_2.9.1_macos_x64.dmg", "Panelwright_2.9.1_x64.dmg",
           "Panelwright2_2.9.1_macos_x64.dmg", "Panelwright2_2.9.1_x64.dmg"}},
        {PackageKind::Dmg, "aarch64",
         V{"Panelwright_2.9.1_macos_arm64.dmg", "Panelwright_2.9.1_aarch64.dmg",
           "Panelwright2_2.9.1_macos_arm64.dmg", "Panelwright2_2.9.1_aarch64.dmg"}},
        // Four names per prefix: linux_amd64, amd64, linux_x86_64, x86_64.
        {PackageKind::AppImage, "x86_64",
         V{"Panelwright_2.9.1_linux_amd64.AppImage", "Panelwright_2.9.1_amd64.AppImage",
           "Panelwright_2.9.1_linux_x86_64.AppImage", "Panelwright_2.9.1_x86_64.AppImage",
           "Panelwright2_2.9.1_linux_amd64.AppImage", "Panelwright2_2.9.1_amd64.AppImage",
           "Panelwright2_2.9.1_linux_x86_64.AppImage", "Panelwright2_2.9.1_x86_64.AppImage"}},
        {PackageKind::AppImage, "aarch64",
         V{"Panelwright_2.9.1_linux_arm64.AppImage", "Panelwright_2.9.1_arm64.AppImage",
           "Panelwright_2.9.1_linux_aarch64.AppImage", "Panelwright_2.9.1_aarch64.AppImage",
           "Panelwright2_2.9.1_linux_arm64.AppImage", "Panelwright2_2.9.1_arm64.AppImage",
           "Panelwright2_2.9.1_linux_aarch64.AppImage", "Panelwright2_2.9.1_aarch64.AppImage"}},
        {PackageKind::Deb, "x86_64",
         V{"Panelwright_2.9.1_linux_amd64.deb", "Panelwright_2.9.1_amd64.deb",
           "Panelwright_2.9.1_linux_x86_64.deb", "Panelwright_2.9.1_x86_64.deb",
           "Panelwright2_2.9.1_linux_amd64.deb", "Panelwright2_2.9.1_amd64.deb",
           "Panelwright2_2.9.1_linux_x86_64.deb", "Panelwright2_2.9.1_x86_64.deb"}},
        {PackageKind::Deb, "aarch64",
         V{"Panelwright_2.9.1_linux_arm64.deb", "Panelwright_2.9.1_arm64.deb",
           "Panelwright_2.9.1_linux_aarch64.deb", "Panelwright_2.9.1_aarch64.deb",
           "Panelwright2_2.9.1_linux_arm64.deb", "Panelwright2_2.9.1_arm64.deb",
           "Panelwright2_2.9.1_linux_aarch64.deb", "Panelwright2_2.9.1_aarch64.deb"}},
        {PackageKind::Exe, "x86_64",
         V{"Panelwright_2.9.1_windows_x64.exe", "Panelwright_2.9.1_x64.exe",
           "Panelwright_2.9.1.exe", "Panelwright2_2.9.1_windows_x64.exe",
           "Panelwright2_2.9.1_x64.exe", "Panelwright2_2.9.1.exe"}},
        {PackageKind::Exe, "aarch64",
         V{"Panelwright_2.9.1_windows_arm64.exe", "Panelwright_2.9.1_arm64.exe",
           "Panelwright2_2.9.1_windows_arm64.exe", "Panelwright2_2.9.1_arm64.exe"}},
        {PackageKind::Exe, "i686", V{}},
        {PackageKind::AppImage, "riscv64", V{}},
        {PackageKind::Deb, "x86-64", V{}},
        {PackageKind::Dmg, "arm64", V{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app_update::expected_names("2.9.1", c.label, c.kind), c.names)
            << app_update::kind_name(c.kind) << " " << c.label;
        // Each prefix contributes its own half, the names of "Panelwright" first.
        const auto first = app_update::expected_names_for("Panelwright", "2.9.1", c.label, c.kind);
        ASSERT_EQ(first.size() * 2, c.names.size()) << app_update::kind_name(c.kind);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), c.names.begin()));
    }
}

TEST(AppUpdateRelease, ReadingTheDescription) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<Release> want;
        std::string error_start;  // when `want` is none
    };
    const std::string dup_asset_key =
        R"({"tag_name":"v1","assets":[{"name":"a","digest":"x","digest":"y"}]})";
    const std::vector<Case> cases{
        {"only_the_tag", R"({"tag_name":"v2.9.1"})", Release{"v2.9.1", {}, false, false}, ""},
        {"unknown_keys_skipped_and_nulls_are_none",
         R"({"id":1,"author":{"login":"x","tag_name":5},"tag_name":"v2","draft":false,)"
         R"("prerelease":true,"assets":[{"name":"a","browser_download_url":null,"digest":null,)"
         R"("size":[1,2]},{"name":"b","browser_download_url":"https://h/b","digest":"sha256:1"}]})",
         Release{"v2",
                 {ReleaseAsset{"a", std::nullopt, std::nullopt},
                  ReleaseAsset{"b", "https://h/b", "sha256:1"}},
                 false,
                 true},
         ""},
        {"white_space_after_the_value", " {\"tag_name\":\"v3\",\"draft\":true} \n\t\r ",
         Release{"v3", {}, true, false}, ""},
        {"something_after_the_value", R"({"tag_name":"v3"} x)", std::nullopt,
         "trailing characters"},
        {"a_second_value", R"({"tag_name":"v3"}{})", std::nullopt, "trailing characters"},
        {"tag_twice", R"({"tag_name":"v1","tag_name":"v2"})", std::nullopt,
         "duplicate field `tag_name`"},
        {"draft_twice", R"({"tag_name":"v1","draft":false,"draft":true})", std::nullopt,
         "duplicate field `draft`"},
        {"asset_key_twice", dup_asset_key, std::nullopt, "duplicate field `digest`"},
        {"no_tag", R"({"assets":[]})", std::nullopt, "missing field `tag_name`"},
        {"asset_without_name", R"({"tag_name":"v1","assets":[{"digest":"x"}]})", std::nullopt,
         "missing field `name`"},
        {"asset_name_null", R"({"tag_name":"v1","assets":[{"name":null}]})", std::nullopt,
         "invalid type: null, expected a string"},
        {"tag_not_text", R"({"tag_name":291})", std::nullopt, "invalid type"},
        {"draft_not_boolean", R"({"tag_name":"v1","draft":"no"})", std::nullopt, "invalid type"},
        {"assets_not_a_list", R"({"tag_name":"v1","assets":{}})", std::nullopt, "invalid type"},
        {"url_not_text", R"({"tag_name":"v1","assets":[{"name":"a","browser_download_url":1}]})",
         std::nullopt, "invalid type"},
        {"not_json", "<html>rate limited</html>", std::nullopt, ""},
        {"cut_short", R"({"tag_name":"v1")", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto got = app_update::parse_release(c.body);
        if (c.want) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(*got, *c.want) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_TRUE(got.error().starts_with(c.error_start)) << c.name << ": " << got.error();
            // The reader says where it stopped.
            EXPECT_NE(got.error().find(" at line "), std::string::npos) << got.error();
        }
    }
}

TEST(AppUpdateRelease, DigestForms) {
    const std::string d63 = kDigestLower.substr(1);
    struct Case {
        std::string digest;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases{
        {kDigestLower, kDigestLower},
        {kDigest, kDigestLower},
        {"sha256:" + kDigest, kDigestLower},
        {" \t sha256:" + kDigestLower + "\n", kDigestLower},
        {"\u3000" + kDigestLower + "\u00a0", kDigestLower},
        {"sha256:" + d63, std::nullopt},
        {d63, std::nullopt},
        {kDigestLower + "0", std::nullopt},
        {"sha512:" + kDigestLower, std::nullopt},
        {"SHA256:" + kDigestLower, std::nullopt},
        {"sha256: " + kDigestLower, std::nullopt},
        {"sha256:sha256:" + kDigestLower, std::nullopt},
        {kDigestLower.substr(0, 63) + "g", std::nullopt},
        {kDigestLower.substr(0, 32) + " " + kDigestLower.substr(33), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app_update::plan_digest(c.digest), c.want) << "[" << c.digest << "]";
}

TEST(AppUpdateRelease, VersionStates) {
    struct Case {
        const char* current;
        const char* latest;
        std::optional<std::string> state;
    };
    for (const auto& c : std::vector<Case>{{"2.9.0", "2.9.1", "updateAvailable"},
                                           {"2.9.0", "2.9.0", "upToDate"},
                                           {"2.9", "2.9.0", "upToDate"},
                                           {"2.9.0", "2.8.12", "installedNewer"},
                                           {"2.9.0", "2.10", "updateAvailable"},
                                           {"10.0", "9.99.99", "installedNewer"},
                                           {"2.9.0", "2.9.1-beta", std::nullopt},
                                           {"dev", "2.9.1", std::nullopt},
                                           {"2.9.0", "", std::nullopt}})
        EXPECT_EQ(app_update::compare_state(c.current, c.latest), c.state)
            << c.current << " vs " << c.latest;
}

// The plan a release gives a build: which asset, which URL, which errors.
TEST(AppUpdatePlanFrom, ChoosingTheAssetAndItsUrl) {
    tests::ScopedEnv base{app_update::kReleaseDownloadBaseVar, "https://127.0.0.1:9/dl/"};
    const std::string dl = "https://127.0.0.1:9/dl";
    const std::string kPw1Dmg = "Panelwright_2.9.1_macos_x64.dmg";
    const std::string kPw2Dmg = "Panelwright2_2.9.1_x64.dmg";
    struct Case {
        const char* name;
        std::string body;
        std::expected<AppUpdatePlan, AppUpdateError> want;
        const char* label = "x86_64";
        PackageKind kind = PackageKind::AppImage;
    };
    auto plan = [](std::string asset, std::string url,
                   PackageKind kind =
                       PackageKind::AppImage) -> std::expected<AppUpdatePlan, AppUpdateError> {
        return AppUpdatePlan{"2.9.1", std::move(asset), std::move(url), kDigestLower, kind};
    };
    auto error = [](AppUpdateError e) -> std::expected<AppUpdatePlan, AppUpdateError> {
        return std::unexpected(std::move(e));
    };
    const auto no_fit = AppUpdateError::no_asset("发行 v2.9.1 中没有当前系统与架构可用的更新包");
    const std::vector<Case> cases{
        {"https_link_is_used", release_body("v2.9.1", {{kAppImage, "https://cdn.example/x"}}),
         plan(kAppImage, "https://cdn.example/x")},
        {"plain_http_link_falls_back",
         release_body("v2.9.1", {{kAppImage, "http://cdn.example/x"}}),
         plan(kAppImage, dl + "/v2.9.1/" + kAppImage)},
        {"upper_case_scheme_is_no_https",
         release_body("v2.9.1", {{kAppImage, "HTTPS://cdn.example/x"}}),
         plan(kAppImage, dl + "/v2.9.1/" + kAppImage)},
        {"no_link_falls_back", release_body("v2.9.1", {{kAppImage, std::nullopt}}),
         plan(kAppImage, dl + "/v2.9.1/" + kAppImage)},
        {"spaces_and_two_v_in_the_tag", release_body(" \tvv2.9.1\u3000", {{kAppImage}}),
         plan(kAppImage, dl + "/vv2.9.1/" + kAppImage)},
        {"draft_with_a_fitting_asset", release_body("v2.9.1", {{kAppImage}}, true),
         error(AppUpdateError::no_asset("最新发行不是正式版本"))},
        {"prerelease_with_a_fitting_asset", release_body("v2.9.1", {{kAppImage}}, false, true),
         error(AppUpdateError::no_asset("最新发行不是正式版本"))},
        {"tag_only_v", release_body(" vv ", {{kAppImage}}),
         error(AppUpdateError::check("发布信息中的版本号为空"))},
        {"tag_blank", release_body("\u2003", {}),
         error(AppUpdateError::check("发布信息中的版本号为空"))},
        {"nothing_for_this_build",
         release_body("v2.9.1", {{"Panelwright_2.9.1_x64.dmg"}, {"Panelwright_2.9.1_amd64.deb"}}),
         error(no_fit)},
        {"path_names_never_chosen",
         release_body("v2.9.1", {{"x/" + std::string(kAppImage)},
                                 {"Panelwright_2.9.1_linux_amd64.AppImage/"},
                                 {"..\\Panelwright_2.9.1_linux_amd64.AppImage"}}),
         error(no_fit)},
        {"path_name_passed_over_for_a_later_plain_one",
         release_body("v2.9.1",
                      {{"a\\" + std::string(kAppImage)}, {"Panelwright2_2.9.1_x86_64.AppImage"}}),
         plan("Panelwright2_2.9.1_x86_64.AppImage",
              dl + "/v2.9.1/Panelwright2_2.9.1_x86_64.AppImage")},
        {"name_order_beats_release_order",
         release_body("v2.9.1", {{"Panelwright_2.9.1_x86_64.AppImage"},
                                 {"Panelwright_2.9.1_amd64.AppImage"},
                                 {kAppImage}}),
         plan(kAppImage, dl + "/v2.9.1/" + kAppImage)},
        {"the_first_of_two_equal_names",
         release_body("v2.9.1", {{kAppImage, "https://one/"}, {kAppImage, "https://two/"}}),
         plan(kAppImage, "https://one/")},
        {"names_compare_byte_for_byte",
         release_body("v2.9.1", {{"panelwright_2.9.1_linux_amd64.AppImage"},
                                 {"Panelwright_2.9.1_linux_amd64.appimage"}}),
         error(no_fit)},
        {"missing_digest", release_body("v2.9.1", {{kAppImage, std::nullopt, std::nullopt}}),
         error(AppUpdateError::no_asset(kNoDigest))},
        {"other_algorithm",
         release_body("v2.9.1", {{kAppImage, std::nullopt, "sha512:" + kDigest}}),
         error(AppUpdateError::no_asset(kNoDigest))},
        // The digest of the chosen asset counts, not that of another one.
        {"digest_of_the_chosen_asset",
         release_body("v2.9.1", {{"Panelwright_2.9.1_amd64.AppImage", std::nullopt, kDigest},
                                 {kAppImage, std::nullopt, "sha256:" + kDigest.substr(1)}}),
         error(AppUpdateError::no_asset(kNoDigest))},
        // macOS: the Panelwright disk image wins over the Panelwright2 one listed before it.
        {"dmg_first_prefix_wins", release_body("v2.9.1", {{kPw2Dmg}, {kPw1Dmg}}),
         plan(kPw1Dmg, dl + "/v2.9.1/" + kPw1Dmg, PackageKind::Dmg), "x86_64", PackageKind::Dmg},
        {"dmg_second_prefix_when_alone", release_body("v2.9.1", {{kPw2Dmg}, {kAppImage}}),
         plan(kPw2Dmg, dl + "/v2.9.1/" + kPw2Dmg, PackageKind::Dmg), "x86_64", PackageKind::Dmg},
        {"exe_on_arm",
         release_body("v2.9.1", {{"Panelwright_2.9.1_x64.exe"},
                                 {"Panelwright_2.9.1_arm64.exe", "https://a/"}}),
         plan("Panelwright_2.9.1_arm64.exe", "https://a/", PackageKind::Exe), "aarch64",
         PackageKind::Exe},
        {"no_row_for_the_label", release_body("v2.9.1", {{kAppImage}}), error(no_fit), "ppc64le"},
    };
    for (const auto& c : cases) {
        auto release = app_update::parse_release(c.body);
        ASSERT_TRUE(release) << c.name << ": " << release.error();
        const auto got = app_update::plan_from(*release, c.label, c.kind);
        if (c.want) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().message;
            EXPECT_EQ(*got, *c.want) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name << ": chose " << got->asset;
            EXPECT_EQ(got.error(), c.want.error()) << c.name;
        }
    }
}

// The whole check against the local server, with the running version "2.9.0" of the fake shell.
class AppUpdateCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        f = tests::make_fixture(dir.path() / "data");
        set_proxies({});
    }
    void set_proxies(std::vector<std::string> proxies) {
        f.handle.state()->config.with(
            [&](config::AppConfig& c) { c.channels.proxies = std::move(proxies); });
    }
    app::AppState& state() { return *f.handle.state(); }
    std::expected<AppUpdateCheck, AppUpdateError> check(PackageKind kind = PackageKind::AppImage,
                                                        const char* label = "x86_64") {
        return app_update::check_app_update(f.handle, label, kind);
    }
    // A pending package of `version` whose file exists (or not).
    PendingAppUpdate pend(const std::string& version, bool file = true) {
        PendingAppUpdate p{dir.path() / ".pw2-app-update-pkg", version, kAppImage,
                           PackageKind::AppImage, kDigestLower};
        if (file) tests::spit(p.path, "package");
        state().pending_app_update.with([&](auto& slot) { slot = p; });
        return p;
    }

    nettest::NoEnvProxies no_proxies;
    nettest::Settings settings;
    tests::TempDir dir{"app-update-check"};
    tests::Fixture f;
    tests::HttpServer server;
    tests::ScopedEnv endpoint{app_update::kLatestReleaseUrlVar,
                              server.url("/api/app/latest").c_str()};
    tests::ScopedEnv base{app_update::kReleaseDownloadBaseVar, server.url("/dl").c_str()};
};

TEST_F(AppUpdateCheckTest, StatesPlanAndLogAgainstTheRunningVersion) {
    struct Case {
        const char* tag;
        const char* version;
        const char* state;
    };
    for (const auto& c : std::vector<Case>{{"v2.9.1", "2.9.1", "updateAvailable"},
                                           {"v2.9.0", "2.9.0", "upToDate"},
                                           {"2.9", "2.9", "upToDate"},
                                           {"v2.8.7", "2.8.7", "installedNewer"},
                                           {"v2.10.0", "2.10.0", "updateAvailable"}}) {
        const std::string asset = fmt::format("Panelwright_{}_linux_amd64.AppImage", c.version);
        server.text("/api/app/latest", release_body(c.tag, {{asset, std::nullopt, kDigest}}));
        tests::LogMark mark;
        auto got = check();
        ASSERT_TRUE(got) << c.tag << ": " << got.error().message;
        EXPECT_EQ(
            got->to_json().dump(),
            fmt::format(R"({{"current":"2.9.0","latest":"{}","state":"{}"}})", c.version, c.state));
        EXPECT_EQ(state().app_update_plan.copy(),
                  (AppUpdatePlan{c.version, asset, server.url("/dl/") + c.tag + "/" + asset,
                                 kDigestLower, PackageKind::AppImage}))
            << c.tag;
        EXPECT_EQ(scope_lines(mark),
                  (std::vector<std::string>{
                      "[INFO] 检查更新：尝试通道 GitHub 直连",
                      fmt::format("[INFO] 检查更新完成：当前 2.9.0，线上 {}（{}），结果 {}",
                                  c.version, asset, c.state)}));
    }
}

TEST_F(AppUpdateCheckTest, TheCommandAnswersForThisBuild) {
    const auto names = app_update::expected_names("3.0.0", app_update::processor_label(),
                                                  app_update::build_kind());
    ASSERT_FALSE(names.empty()) << "this build has a package name";
    server.text("/api/app/latest",
                release_body("v3.0.0", {{names.back(), "https://cdn.example/p", kDigest}}));
    auto reply = app_update::cmd_check_app_update(f.handle);
    ASSERT_TRUE(reply) << app::CommandError(reply.error()).dump();
    EXPECT_EQ(reply->dump(), R"({"current":"2.9.0","latest":"3.0.0","state":"updateAvailable"})");
    EXPECT_EQ(state().app_update_plan.copy()->kind, app_update::build_kind());

    server.text("/api/app/latest", release_body("v3.0.0", {}));
    auto refused = app_update::cmd_check_app_update(f.handle);
    ASSERT_FALSE(refused);
    EXPECT_EQ(app::page_value(refused.error()).dump(),
              R"({"kind":"noAsset","message":"发行 v3.0.0 中没有当前系统与架构可用的更新包"})");
}

TEST_F(AppUpdateCheckTest, OtherSystemsRowsThroughTheWholeCheck) {
    server.text("/api/app/latest", release_body("v2.9.1", {{"Panelwright2_2.9.1_x64.dmg"},
                                                           {"Panelwright_2.9.1_macos_x64.dmg"},
                                                           {"Panelwright_2.9.1_windows_x64.exe"},
                                                           {"Panelwright_2.9.1_arm64.exe"},
                                                           {"Panelwright_2.9.1_arm64.deb"},
                                                           {kAppImage}}));
    struct Case {
        PackageKind kind;
        const char* label;
        const char* asset;
    };
    for (const auto& c : std::vector<Case>{
             {PackageKind::Dmg, "x86_64", "Panelwright_2.9.1_macos_x64.dmg"},
             {PackageKind::Exe, "x86_64", "Panelwright_2.9.1_windows_x64.exe"},
             {PackageKind::Exe, "aarch64", "Panelwright_2.9.1_arm64.exe"},
             {PackageKind::Deb, "aarch64", "Panelwright_2.9.1_arm64.deb"},
             {PackageKind::AppImage, "x86_64", kAppImage},
         }) {
        auto got = check(c.kind, c.label);
        ASSERT_TRUE(got) << c.asset << ": " << got.error().message;
        EXPECT_EQ(got->state, "updateAvailable");
        const auto plan = state().app_update_plan.copy();
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->asset, c.asset);
        EXPECT_EQ(plan->kind, c.kind) << c.asset;
    }
    auto none = check(PackageKind::Dmg, "aarch64");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, "noAsset");
}

TEST_F(AppUpdateCheckTest, ThePendingPackageSurvivesOnlyWhenReady) {
    struct Case {
        const char* name;
        const char* tag;
        std::optional<std::string> pending;  // the version of a pending package
        bool file;                           // its file exists
        const char* state;
        bool kept;
    };
    for (const auto& c : std::vector<Case>{
             {"same_version_downloaded", "v2.9.1", "2.9.1", true, "ready", true},
             {"same_version_file_gone", "v2.9.1", "2.9.1", false, "updateAvailable", false},
             {"older_download", "v2.9.1", "2.9.0.5", true, "updateAvailable", false},
             {"version_compares_but_differs", "v2.9.1", "2.9.1.0", true, "updateAvailable", false},
             {"up_to_date", "v2.9.0", "2.9.0", true, "upToDate", false},
             {"installed_newer", "v2.8.0", "2.8.0", true, "installedNewer", false},
             {"nothing_pending", "v2.9.1", std::nullopt, false, "updateAvailable", false},
         }) {
        const std::string version = std::string(c.tag).substr(1);
        const std::string asset = fmt::format("Panelwright_{}_linux_amd64.AppImage", version);
        server.text("/api/app/latest", release_body(c.tag, {{asset}}));
        std::optional<PendingAppUpdate> p;
        if (c.pending) p = pend(*c.pending, c.file);
        auto got = check();
        ASSERT_TRUE(got) << c.name << ": " << got.error().message;
        EXPECT_EQ(got->state, c.state) << c.name;
        EXPECT_EQ(got->latest, version) << c.name;
        ASSERT_TRUE(state().app_update_plan.copy()) << c.name;
        EXPECT_EQ(state().app_update_plan.copy()->version, version) << c.name;
        if (c.kept) {
            EXPECT_EQ(state().pending_app_update.copy(), p) << c.name;
            EXPECT_TRUE(fs::exists(p->path)) << c.name;
        } else {
            EXPECT_FALSE(state().pending_app_update.copy()) << c.name;
            EXPECT_FALSE(fs::exists(dir.path() / ".pw2-app-update-pkg"))
                << c.name << ": the file is deleted";
        }
        state().pending_app_update.with([](auto& slot) { slot.reset(); });
        fs::remove(dir.path() / ".pw2-app-update-pkg");
    }
}

TEST_F(AppUpdateCheckTest, AFailedCheckChangesNeitherPlanNorPendingPackage) {
    const std::string dup = R"({"tag_name":"v2.9.1","tag_name":"v2.9.2"})";
    const std::string trailing = release_body("v2.9.1", {{kAppImage}}) + " ,";
    struct Case {
        const char* name;
        std::optional<std::string> body;  // none: the endpoint answers 404
        AppUpdateError want;
    };
    const std::vector<Case> cases{
        {"duplicate_key", dup,
         AppUpdateError::check("发布信息解析失败：" + app_update::parse_release(dup).error())},
        {"trailing_garbage", trailing,
         AppUpdateError::check("发布信息解析失败：" + app_update::parse_release(trailing).error())},
        {"draft", release_body("v2.9.1", {{kAppImage}}, true),
         AppUpdateError::no_asset("最新发行不是正式版本")},
        {"empty_version", release_body("v", {{kAppImage}}),
         AppUpdateError::check("发布信息中的版本号为空")},
        {"no_asset", release_body("v2.9.1", {{"Panelwright_2.9.1_x64.exe"}}),
         AppUpdateError::no_asset("发行 v2.9.1 中没有当前系统与架构可用的更新包")},
        {"no_digest", release_body("v2.9.1", {{kAppImage, std::nullopt, std::nullopt}}),
         AppUpdateError::no_asset(kNoDigest)},
        {"version_not_comparable",
         release_body("v2.9.1-beta", {{"Panelwright_2.9.1-beta_linux_amd64.AppImage"}}),
         AppUpdateError::check("无法比较当前版本与最新版本")},
        {"endpoint_missing", std::nullopt,
         AppUpdateError::check("更新检查失败（GitHub 直连：HTTP 404（资产不存在））")},
    };
    const AppUpdatePlan earlier{"2.9.0", "old", "https://old", kDigestLower, PackageKind::AppImage};
    ASSERT_TRUE(app_update::parse_release(trailing).error().starts_with("trailing characters"));
    for (const auto& c : cases) {
        state().app_update_plan.with([&](auto& slot) { slot = earlier; });
        const auto p = pend("2.9.1");
        if (c.body)
            server.text("/api/app/latest", *c.body);
        else
            server.status("/api/app/latest", 404);
        tests::LogMark mark;
        auto got = check();
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name;
        EXPECT_EQ(state().app_update_plan.copy(), earlier) << c.name;
        EXPECT_EQ(state().pending_app_update.copy(), p) << c.name;
        EXPECT_TRUE(fs::exists(p.path)) << c.name;
        for (const auto& line : scope_lines(mark))
            EXPECT_EQ(line.find("检查更新完成"), std::string::npos) << c.name << ": " << line;
    }
}

TEST_F(AppUpdateCheckTest, EveryChannelFailingIsListedInOrderAndAStickyOneIsRemembered) {
    tests::LoopbackListener dead(false);
    const std::string dead_endpoint = fmt::format("http://127.0.0.1:{}/api/app/latest", dead.port);
    tests::ScopedEnv unreachable{app_update::kLatestReleaseUrlVar, dead_endpoint.c_str()};
    tests::HttpServer other;
    server.proxy_prefix("/gh");
    other.proxy_prefix("/mirror");
    server.status("/api/app/latest", 404);
    other.status("/api/app/latest", 503);
    const std::string p1 = server.url("/gh"), p2 = other.url("/mirror");
    set_proxies({p1 + "/", "not a proxy", p2});

    tests::LogMark mark;
    auto got = check();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              AppUpdateError::check(fmt::format(
                  "更新检查失败（GitHub 直连：无法建立连接；代理 {}：HTTP 404（资产不存在）；代理 "
                  "{}：HTTP 503）",
                  p1, p2)));
    EXPECT_EQ(
        scope_lines(mark),
        (std::vector<std::string>{
            "[INFO] 检查更新：尝试通道 GitHub 直连",
            "[WARN] 更新检查通道「GitHub 直连」失败：无法建立连接（本次运行内不再尝试该通道）",
            "[INFO] 检查更新：尝试通道 代理 " + p1,
            "[WARN] 更新检查通道「代理 " + p1 + "」失败：HTTP 404（资产不存在）",
            "[INFO] 检查更新：尝试通道 代理 " + p2,
            "[WARN] 更新检查通道「代理 " + p2 + "」失败：HTTP 503",
        }));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/gh/" + dead_endpoint);
    // Only the channel that could not be reached is kept out; answers with a status are not.
    EXPECT_EQ(state().channel_memory.copy().failed,
              std::vector<download::Channel>{download::Channel::direct()});
    EXPECT_FALSE(state().app_update_plan.copy());

    // The next check leaves the remembered channel out, and its success keeps the memory.
    server.text("/api/app/latest", release_body("v2.9.1", {{kAppImage}}));
    tests::LogMark again;
    auto ok = check();
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->state, "updateAvailable");
    EXPECT_EQ(scope_lines(again),
              (std::vector<std::string>{"[INFO] 检查更新：尝试通道 代理 " + p1,
                                        "[INFO] 检查更新完成：当前 2.9.0，线上 2.9.1（" +
                                            std::string(kAppImage) + "），结果 updateAvailable"}));
    EXPECT_EQ(state().channel_memory.copy().failed,
              std::vector<download::Channel>{download::Channel::direct()});
    // The fallback URL is built from the download base, not from the channel that answered.
    EXPECT_EQ(state().app_update_plan.copy()->url,
              server.url("/dl/v2.9.1/") + std::string(kAppImage));
}

TEST(AppUpdateCheckState, NoApplicationStateIsACheckError) {
    tests::TempDir dir{"app-update-nostate"};
    auto f = tests::make_fixture(dir.path() / "data", false);
    auto got = app_update::check_app_update(f.handle, "x86_64", PackageKind::AppImage);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), AppUpdateError::check("应用状态尚未就绪"));
}
