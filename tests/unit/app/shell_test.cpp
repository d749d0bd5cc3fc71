#include "app/instance.hpp"
#include "app/shell.hpp"
#include "app/tray.hpp"
#include "app/window_commands.hpp"
#include "app_test_env.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace {

// An opener script that records its arguments and fails for targets that do not exist on disk
// (like a real opener given a missing path) unless they look like URLs.
class FakeOpener : public ::testing::Test {
protected:
    void SetUp() override {
        app_tests::reset_flags();
        script = dir.path() / "opener.sh";
        record = dir.path() / "argv.txt";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record.string() << "'; done\n"
                                 "case \"$1\" in http*) exit 0;; esac\n"
                                 "[ -e \"$1\" ] || exit 4\n";
        ::chmod(script.c_str(), 0755);
        shell::set_opener({script.string()});
    }
    void TearDown() override { shell::set_opener({"xdg-open"}); }
    std::vector<std::string> recorded() {
        std::vector<std::string> out;
        std::ifstream in(record);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    app_tests::TempDir dir;
    std::filesystem::path script, record;
};

}  // namespace

TEST_F(FakeOpener, OpensAnExistingFolderAsOneArgument) {
    const auto folder = dir.path() / "with space; $(rm -rf x)";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(shell::open_dir(folder));
    EXPECT_EQ(recorded(), (std::vector<std::string>{folder.string()}));
}

TEST_F(FakeOpener, UnsuccessfulOpenerIsReportedWithItsCommandLineAndStatus) {
    const auto missing = dir.path() / "missing";
    auto r = shell::open_dir(missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "系统未能交给默认处理器（Launcher \"" + script.string() + "\" \"" + missing.string() +
                             "\" failed with exit status: 4）");
}

TEST_F(FakeOpener, AnOpenerThatCannotStart) {
    shell::set_opener({(dir.path() / "no-such-opener").string()});
    auto r = shell::open_url("https://example.invalid/");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("系统未能交给默认处理器（")) << r.error();
    EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
}

TEST_F(FakeOpener, TargetsThatLookLikeOptionsNeverReachTheOpener) {
    // A relative path beginning with a hyphen is made absolute; an address beginning with one is refused.
    std::filesystem::create_directories(dir.path() / "-h");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto r = shell::open_dir("-h");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(recorded(), (std::vector<std::string>{(dir.path() / "-h").string()}));
    auto u = shell::open_url("--help");
    ASSERT_FALSE(u);
    EXPECT_TRUE(u.error().starts_with("系统未能交给默认处理器（")) << u.error();
    EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(FakeOpener, ExternalLinks) {
    EXPECT_TRUE(app::open_external_link("license")->is_null());
    EXPECT_EQ(recorded(), (std::vector<std::string>{std::string(app::kExternalLinks[1].second)}));

    auto unknown = app::open_external_link("Repo");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().dump(), R"({"code":"link.unknown","detail":"未知的链接标识「Repo」（可用：repo / license / website）"})");

    shell::set_opener({(dir.path() / "no-such-opener").string()});
    auto failed = app::open_external_link("repo");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error()["code"], "link.openFailed");
    EXPECT_TRUE(failed.error()["detail"].get<std::string>().starts_with("系统未能交给默认处理器（"));
}

TEST_F(FakeOpener, LogFolderIsCreatedThenOpened) {
    auto f = app_tests::make_fixture(dir.path() / "data");
    app_tests::LogMark mark;
    EXPECT_TRUE(app::open_log_dir(f.handle)->is_null());
    const auto logs = dir.path() / "data" / "Panelwright2" / "logs";
    EXPECT_TRUE(std::filesystem::is_directory(logs));
    EXPECT_EQ(recorded(), (std::vector<std::string>{logs.string()}));
    EXPECT_TRUE(mark.since().empty());

    // Something in the way of the folder (here a dangling link) is the system's own error text.
    std::filesystem::remove_all(logs);
    std::filesystem::create_symlink(dir.path() / "gone", logs);
    auto blocked = app::open_log_dir(f.handle);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), nlohmann::ordered_json("File exists (os error 17)"));

    f.shell->set_data_dir(std::nullopt);
    auto r = app::open_log_dir(f.handle);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), nlohmann::ordered_json("no per-user data directory"));
}

TEST_F(FakeOpener, BringToFrontAndMarkExiting) {
    auto f = app_tests::make_fixture(dir.path());
    tray::USER_HIDDEN.store(true);
    app_tests::LogMark mark;
    EXPECT_TRUE(app::bring_main_window_to_front(f.handle)->is_null());
    EXPECT_FALSE(f.shell->window("main")->visible);
    EXPECT_EQ(mark.since(), (std::vector<std::string>{"[INFO] [app] 主窗口已收进托盘（最后一个设备已断开），跳过前台化"}));

    tray::USER_HIDDEN.store(false);
    EXPECT_TRUE(app::bring_main_window_to_front(f.handle)->is_null());
    EXPECT_TRUE(f.shell->window("main")->visible);

    f.shell->close_window("main");
    EXPECT_EQ(app::bring_main_window_to_front(f.handle).error(), nlohmann::ordered_json("未找到主窗口"));

    app_tests::LogMark exiting;
    app::mark_app_exiting();
    app::mark_app_exiting();
    EXPECT_TRUE(instance::EXITING.load());
    EXPECT_EQ(exiting.since(), (std::vector<std::string>{"[INFO] [app] 关闭请求：按直接退出处理", "[INFO] [app] 关闭请求：按直接退出处理"}));
}
