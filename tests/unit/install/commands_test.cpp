#include "install/commands.hpp"
#include "context/tool_folder.hpp"
#include "foundation/config_file.hpp"
#include "install/assets.hpp"
#include "install/proxy.hpp"
#include "support/handle_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

class InstallCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        f = tests::make_fixture(dir.path() / "data");
        fs::create_directories(root);
    }
    std::optional<std::string> stored() { return f.handle.state()->config.copy().scrcpyDir; }
    tests::TempDir dir;
    tests::Fixture f;
    fs::path root = dir.path() / "data" / "Panelwright2";
};

}  // namespace

TEST_F(InstallCommands, EnvStatusOfTheDefaultAndOfACustomFolder) {
    auto fresh = download::cmd_get_env_status(f.handle);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->dump(),
              nlohmann::ordered_json({{"dir", (root / "scrcpy-linux-x86_64-v5.0.1").string()},
                                      {"dirHint", download::kEnvDirHint},
                                      {"ready", false},
                                      {"missing", {"scrcpy", "adb"}},
                                      {"isCustom", false}})
                  .dump());
#if !defined(__APPLE__)
    EXPECT_STREQ(download::kEnvDirHint, "~/.local/share/Panelwright2/scrcpy-{OS}-v{Version}");
#endif

    const auto custom = dir.path() / "tools";
    fs::create_directories(custom / "adb");  // a folder named adb is not the program
    std::ofstream(custom / "scrcpy") << "x";
    f.handle.state()->config.with([&](config::AppConfig& c) { c.scrcpyDir = custom.string(); });
    auto st = download::cmd_get_env_status(f.handle);
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)["dir"], custom.string());
    EXPECT_EQ((*st)["missing"], nlohmann::ordered_json({"adb"}));
    EXPECT_EQ((*st)["isCustom"], true);

    fs::remove_all(custom / "adb");
    std::ofstream(custom / "adb") << "x";
    EXPECT_EQ((*download::cmd_get_env_status(f.handle))["ready"], true);
}

TEST(MissingBins, WhatCountsAsPresent) {
    tests::TempDir dir;
    const auto target = dir.path() / "elsewhere";
    fs::create_directories(target / "a-folder");
    std::ofstream(target / "real") << "x";
    enum class Kind { File, Folder, LinkToFile, LinkToFolder, DanglingLink };
    auto make = [&](const fs::path& at, Kind k) {
        switch (k) {
            case Kind::File:
                std::ofstream(at) << "x";
                break;
            case Kind::Folder:
                fs::create_directories(at);
                break;
            case Kind::LinkToFile:
                fs::create_symlink(target / "real", at);
                break;
            case Kind::LinkToFolder:
                fs::create_directory_symlink(target / "a-folder", at);
                break;
            case Kind::DanglingLink:
                fs::create_symlink(target / "gone", at);
                break;
        }
    };
    struct Case {
        const char* name;
        std::optional<Kind> scrcpy, adb;
        std::vector<std::string> missing;
    };
    for (const auto& c : std::vector<Case>{
             {"both_files", Kind::File, Kind::File, {}},
             {"adb_only", std::nullopt, Kind::File, {"scrcpy"}},
             {"neither", std::nullopt, std::nullopt, {"scrcpy", "adb"}},
             {"adb_is_a_folder", Kind::File, Kind::Folder, {"adb"}},
             {"links_to_files_count", Kind::LinkToFile, Kind::LinkToFile, {}},
             {"link_to_a_folder_is_missing", Kind::LinkToFolder, Kind::File, {"scrcpy"}},
             {"dangling_link_is_missing", Kind::File, Kind::DanglingLink, {"adb"}}}) {
        const auto folder = dir.path() / c.name;
        fs::create_directories(folder);
        if (c.scrcpy) make(folder / "scrcpy", *c.scrcpy);
        if (c.adb) make(folder / "adb", *c.adb);
        EXPECT_EQ(assets::missing_bins(folder), c.missing) << c.name;
    }
    // A folder that does not exist, or is a file itself, lacks both and is no error.
    EXPECT_EQ(assets::missing_bins(dir.path() / "no-such-folder"),
              (std::vector<std::string>{"scrcpy", "adb"}));
    EXPECT_EQ(assets::missing_bins(target / "real"), (std::vector<std::string>{"scrcpy", "adb"}));
}

TEST(EnvStatus, UnresolvableFolderIsAPlainErrorText) {
    tests::TempDir dir;
    auto f = tests::make_fixture(dir.path() / "data");
    f.shell->set_data_dir(std::nullopt);
    auto st = download::cmd_get_env_status(f.handle);
    ASSERT_FALSE(st);
    const auto page = app::page_value(st.error());
    ASSERT_TRUE(page.is_string()) << page.dump();
    EXPECT_NE(page.get<std::string>().find("no per-user data directory"), std::string::npos)
        << page.dump();
}

TEST_F(InstallCommands, EnvStatusFollowsTheFolderSetting) {
    const auto custom = dir.path() / "my tools";
    fs::create_directories(custom);
    std::ofstream(custom / "scrcpy") << "x";
    std::ofstream(custom / "adb") << "x";
    const auto revision = f.handle.state()->config.copy().deviceList.revision;

    auto set = download::cmd_set_scrcpy_dir(f.handle, "\t" + custom.string() + "\u3000");
    ASSERT_TRUE(set) << set.error().dump();
    EXPECT_EQ((*set)["scrcpyDir"], custom.string());
    EXPECT_EQ((*set)["deviceList"]["revision"], revision) << "a folder change is no device change";
    auto st = download::cmd_get_env_status(f.handle);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->dump(), nlohmann::ordered_json({{"dir", custom.string()},
                                                  {"dirHint", download::kEnvDirHint},
                                                  {"ready", true},
                                                  {"missing", nlohmann::ordered_json::array()},
                                                  {"isCustom", true}})
                              .dump());

    ASSERT_TRUE(download::cmd_set_scrcpy_dir(f.handle, std::nullopt));
    st = download::cmd_get_env_status(f.handle);
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)["dir"], (root / "scrcpy-linux-x86_64-v5.0.1").string());
    EXPECT_EQ((*st)["isCustom"], false);
    EXPECT_EQ((*st)["ready"], false);

    // A stored folder that later names a file no longer counts: the default is used again while
    // the stored text stays.
    ASSERT_TRUE(download::cmd_set_scrcpy_dir(f.handle, (dir.path() / "later").string()));
    std::ofstream(dir.path() / "later") << "now a file";
    st = download::cmd_get_env_status(f.handle);
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)["isCustom"], false);
    EXPECT_EQ((*st)["dir"], (root / "scrcpy-linux-x86_64-v5.0.1").string());
    EXPECT_EQ(stored(), std::optional<std::string>((dir.path() / "later").string()));
}

TEST_F(InstallCommands, ScrcpyDirArgumentRules) {
    const auto file = dir.path() / "plain-file";
    std::ofstream(file) << "x";
    const auto link_to_file = dir.path() / "link-to-file";
    fs::create_symlink(file, link_to_file);
    const auto link_to_folder = dir.path() / "link-to-folder";
    fs::create_directory_symlink(dir.path(), link_to_folder);
    struct Case {
        const char* name;
        std::optional<std::string> path;
        std::optional<std::string> stored;  // on success
        const char* detail;                 // on refusal
    };
    for (const auto& c : std::vector<Case>{
             {"null_is_default", std::nullopt, std::nullopt, nullptr},
             {"blank_is_default", "   ", std::nullopt, nullptr},
             {"trimmed", "  /opt/scrcpy  ", "/opt/scrcpy", nullptr},
             {"not_existing_yet", (dir.path() / "later").string(), (dir.path() / "later").string(),
              nullptr},
             {"relative", "tools/scrcpy", std::nullopt, "scrcpy 目录必须是绝对路径"},
             {"a_file", file.string(), std::nullopt, "该路径指向一个文件，请选择目录"},
             {"link_to_a_file", link_to_file.string(), std::nullopt,
              "该路径指向一个文件，请选择目录"},
             {"link_to_a_folder", link_to_folder.string(), link_to_folder.string(), nullptr},
             {"nul_byte", std::string("/opt/scrcpy\0/x", 14), std::nullopt,
              "scrcpy 目录中不能包含空字符"}}) {
        auto r = download::judge_scrcpy_dir(c.path);
        if (c.detail) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().code, "environment.invalidDir") << c.name;
            EXPECT_EQ(r.error().detail, std::optional<std::string>(c.detail)) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(*r, c.stored) << c.name;
        }
    }
}

TEST_F(InstallCommands, SetScrcpyDirPersistsAndAnswersTheConfiguration) {
    auto r = download::cmd_set_scrcpy_dir(f.handle, std::string(" /opt/scrcpy "));
    ASSERT_TRUE(r) << r.error().dump();
    EXPECT_EQ((*r)["scrcpyDir"], "/opt/scrcpy");
    EXPECT_EQ(stored(), std::optional<std::string>("/opt/scrcpy"));
    std::ifstream in(root / "config.json");
    EXPECT_EQ(nlohmann::json::parse(in)["scrcpyDir"], "/opt/scrcpy");

    auto back = download::cmd_set_scrcpy_dir(f.handle, std::nullopt);
    ASSERT_TRUE(back);
    EXPECT_TRUE((*back)["scrcpyDir"].is_null());
}

TEST_F(InstallCommands, SetScrcpyDirIsRefusedWhileAnInstallRunsOrWaitsAndChangesNothing) {
    f.handle.state()->config.with([](config::AppConfig& c) { c.scrcpyDir = "/keep"; });
    f.handle.state()->pending_install.with([](auto& p) { p = download::PendingInstall{}; });
    auto waiting = download::cmd_set_scrcpy_dir(f.handle, std::string("relative/is/not/judged"));
    ASSERT_FALSE(waiting);
    EXPECT_EQ(
        waiting.error().dump(),
        R"({"code":"environment.dirLocked","detail":"本次获取尚待确认，请先完成或取消后再修改目录"})");

    f.handle.state()->install_ctl.with(
        [](auto& c) { c = std::make_shared<download::InstallCtl>(); });
    auto running = download::cmd_set_scrcpy_dir(f.handle, std::string("/new"));
    ASSERT_FALSE(running);
    EXPECT_EQ(app::page_value(running.error())["detail"],
              "运行环境获取进行中，请等待本次获取结束后再修改目录");
    EXPECT_EQ(stored(), std::optional<std::string>("/keep"));
    EXPECT_FALSE(fs::exists(root / "config.json"));

    // Once the download ended (the handle cleared) and the waiting one was cancelled, the same
    // request goes through.
    f.handle.state()->install_ctl.with([](auto& c) { c.reset(); });
    auto still_waiting = download::cmd_set_scrcpy_dir(f.handle, std::string("/new"));
    ASSERT_FALSE(still_waiting);
    EXPECT_EQ(app::page_value(still_waiting.error())["detail"],
              "本次获取尚待确认，请先完成或取消后再修改目录");
    f.handle.state()->pending_install.with([](auto& p) { p.reset(); });
    auto accepted = download::cmd_set_scrcpy_dir(f.handle, std::string("/new"));
    ASSERT_TRUE(accepted) << accepted.error().dump();
    EXPECT_EQ(stored(), std::optional<std::string>("/new"));
}

TEST_F(InstallCommands, SetScrcpyDirWriteFailureKeepsMemory) {
    // The data folder is a file: the configuration cannot be written.
    fs::remove_all(dir.path() / "data");
    std::ofstream(dir.path() / "data") << "x";
    auto r = download::cmd_set_scrcpy_dir(f.handle, std::string("/opt/x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(app::page_value(r.error())["code"], "config.saveFailed");
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(InstallCommands, InstallSteering) {
    EXPECT_EQ(download::cmd_switch_scrcpy_channel(f.handle).error().dump(),
              R"({"code":"install.noInstall"})");
    EXPECT_TRUE(download::cmd_cancel_scrcpy_install(f.handle)->is_null());
    // An application update's handle is not a scrcpy install.
    auto update = std::make_shared<download::InstallCtl>();
    f.handle.state()->app_update_ctl.with([&](auto& c) { c = update; });
    EXPECT_EQ(download::cmd_switch_scrcpy_channel(f.handle).error().dump(),
              R"({"code":"install.noInstall"})");
    download::cmd_cancel_scrcpy_install(f.handle);
    EXPECT_EQ(update->peek(), download::InstallRequest::None);
    auto ctl = std::make_shared<download::InstallCtl>();
    f.handle.state()->install_ctl.with([&](auto& c) { c = ctl; });
    tests::LogMark mark;
    EXPECT_TRUE(download::cmd_switch_scrcpy_channel(f.handle)->is_null());
    EXPECT_EQ(ctl->take(), download::InstallRequest::SkipChannel);
    EXPECT_EQ(ctl->take(), download::InstallRequest::None) << "a check consumes the request";
    EXPECT_TRUE(download::cmd_cancel_scrcpy_install(f.handle)->is_null());
    EXPECT_EQ(ctl->take(), download::InstallRequest::Cancel);
    EXPECT_EQ(mark.since(), (std::vector<std::string>{"[INFO] [env] 用户请求切换下载通道",
                                                      "[INFO] [env] 用户请求取消本次获取"}));
    // The later request replaces a pending one, either way round.
    download::cmd_cancel_scrcpy_install(f.handle);
    download::cmd_switch_scrcpy_channel(f.handle);
    EXPECT_EQ(ctl->take(), download::InstallRequest::SkipChannel);
    download::cmd_switch_scrcpy_channel(f.handle);
    download::cmd_cancel_scrcpy_install(f.handle);
    EXPECT_EQ(ctl->take(), download::InstallRequest::Cancel);

    auto proxies = download::cmd_get_proxy_list(f.handle);
    ASSERT_TRUE(proxies);
    EXPECT_EQ(proxies->begin().key(), "direct");
    EXPECT_EQ((*proxies)["proxies"],
              nlohmann::ordered_json(config::AppConfig::fresh().channels.proxies));
}

TEST(ProxyAddress, Rules) {
    struct Case {
        std::string text;
        std::string expected;  // normalised address, or the refusal text
        bool ok;
    };
    for (const auto& c :
         std::vector<Case>{{"  https://mirror.example/gh/  ", "https://mirror.example/gh", true},
                           {"http://127.0.0.1:8080///", "http://127.0.0.1:8080", true},
                           {"https://x.example/a?b=c", "https://x.example/a?b=c", true},
                           {"\u3000https://x.example\u3000", "https://x.example", true},
                           {"", "地址不能为空", false},
                           {" \t ", "地址不能为空", false},
                           {"HTTPS://x.example", "地址必须以 http:// 或 https:// 开头", false},
                           {"ftp://x.example", "地址必须以 http:// 或 https:// 开头", false},
                           {"https:///", "地址缺少主机名", false},
                           {"https://", "地址缺少主机名", false},
                           {"https://x.example/a b", "地址中不能包含空格", false},
                           {"https://x.example/a\u3000b", "地址中不能包含空格", false}}) {
        auto r = download::validate_proxy_address(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        EXPECT_EQ(r ? *r : r.error(), c.expected) << c.text;
    }
}

TEST_F(InstallCommands, ProxyListChanges) {
    const auto base = config::AppConfig::fresh().channels.proxies;
    auto added = download::cmd_add_proxy_address(f.handle, " https://mirror.example/ ");
    ASSERT_TRUE(added) << added.error().dump();
    auto expected = base;
    expected.push_back("https://mirror.example");
    EXPECT_EQ((*added)["proxies"], nlohmann::ordered_json(expected));
    std::ifstream in(root / "config.json");
    EXPECT_EQ(nlohmann::json::parse(in)["channels"]["proxies"], nlohmann::json(expected));

    EXPECT_EQ(download::cmd_add_proxy_address(f.handle, "https://mirror.example").error().dump(),
              R"({"code":"proxy.duplicate"})");
    EXPECT_EQ(download::cmd_add_proxy_address(f.handle, "mirror").error().dump(),
              R"({"code":"proxy.invalid","detail":"地址必须以 http:// 或 https:// 开头"})");
    // Removal takes the text exactly as listed.
    EXPECT_EQ(
        download::cmd_remove_proxy_address(f.handle, "https://mirror.example/").error().dump(),
        R"({"code":"proxy.notFound"})");
    auto removed = download::cmd_remove_proxy_address(f.handle, "https://mirror.example");
    ASSERT_TRUE(removed);
    EXPECT_EQ((*removed)["proxies"], nlohmann::ordered_json(base));
}
TEST(InstallLeftovers, StagingAndBackupFoldersGo) {
    tests::TempDir dir;
    for (const auto* n : {".staging-scrcpy-1", ".scrcpy-v3-backup-2", "scrcpy-backup-keep",
                          ".scrcpy-keep", ".staging-other"})
        fs::create_directories(dir.path() / "s" / n / "inner");
    download::cleanup_stale_staging(dir.path() / "s");
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path() / "s"))
        left.insert(e.path().filename().string());
    EXPECT_EQ(left,
              (std::set<std::string>{"scrcpy-backup-keep", ".scrcpy-keep", ".staging-other"}));
    download::cleanup_stale_staging(dir.path() / "missing");  // passes over silently
}
