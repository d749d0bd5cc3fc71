#include "install/installation.hpp"

#include "archive_maker.hpp"
#include "install/assets.hpp"
#include "install/commands.hpp"
#include "session/registry.hpp"
#include "support/handle_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <set>

namespace fs = std::filesystem;
using tests::ArchiveEntry;

namespace {

constexpr const char* kHint =
    "可在「更多」页点「打开目录」，手动把 scrcpy 与 adb 放入约定目录后重新检测。";
constexpr const char* kAsset = "scrcpy-linux-x86_64-v5.0.1.tar.gz";

std::vector<ArchiveEntry> release(const std::string& top = "scrcpy-linux-x86_64-v5.0.1/") {
    return {tests::folder(top), tests::file(top + "scrcpy", "#!/bin/sh\necho new\n", 0755),
            tests::file(top + "adb", "new adb", 0755),
            tests::file(top + "scrcpy-server", "server", 0644)};
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

class Installation : public ::testing::Test {
  public:
    void SetUp() override {
        f = tests::make_fixture(dir.path() / "data");
        fs::create_directories(root);
        f.handle.state()->channel_memory.with([](download::ChannelMemory& m) {
            m.failed.push_back(download::Channel::direct());
            m.skipped.push_back(download::Channel::proxy("https://proxy.example"));
        });
    }
    void TearDown() override { download::reset_install_hooks(); }

    // A pending install of an archive of `entries` in a fresh staging folder beside `target`.
    download::PendingInstall pending(const std::vector<ArchiveEntry>& entries,
                                     std::string reason = "") {
        download::PendingInstall p;
        p.version = "5.0.1";
        p.asset_name = kAsset;
        p.staging = target.parent_path() / ".staging-scrcpy-7-8";
        fs::create_directories(p.staging);
        p.archive = p.staging / kAsset;
        tests::write_tar_gz(p.archive, entries);
        p.channel_url = "https://proxy.example/https://github.com/x/" + std::string(kAsset);
        p.reason = std::move(reason);
        p.channel_view = ui_message::ChannelView::proxy("https://proxy.example");
        p.channel_label = "代理 https://proxy.example";
        return p;
    }
    void old_install(const fs::path& at) {
        fs::create_directories(at / "bin");
        tests::spit(at / "scrcpy", "old scrcpy");
        tests::spit(at / "adb", "old adb");
        tests::spit(at / "bin" / "old-only", "old");
    }
    void use_custom(const fs::path& custom) {
        target = custom;
        f.handle.state()->config.with([&](config::AppConfig& c) { c.scrcpyDir = custom.string(); });
    }
    std::vector<nlohmann::ordered_json> progress() {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& e : f.shell->events_named("scrcpy-install-progress"))
            out.push_back(e.ordered);
        return out;
    }
    bool memory_cleared() {
        return f.handle.state()->channel_memory.with(
            [](download::ChannelMemory& m) { return m.failed.empty() && m.skipped.empty(); });
    }
    void expect_new_install(const fs::path& at) {
        EXPECT_EQ(tests::slurp(at / "scrcpy"), "#!/bin/sh\necho new\n");
        EXPECT_EQ(tests::slurp(at / "adb"), "new adb");
        EXPECT_EQ(names_in(at), (std::set<std::string>{"scrcpy", "adb", "scrcpy-server"}));
        EXPECT_EQ(tests::mode_of(at / "scrcpy"), 0755u & ~tests::current_umask());
    }

    tests::TempDir dir{"installation"};
    tests::Fixture f;
    fs::path root = dir.path() / "data" / "Panelwright2";
    fs::path target = root / "scrcpy-linux-x86_64-v5.0.1";
};

TEST_F(Installation, AFreshInstallReportsEveryPhaseAndLeavesNothingBehind) {
    tests::LogMark mark;
    auto outcome = download::finish_install_blocking(f.handle, pending(release()));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->to_json().dump(),
              nlohmann::ordered_json(
                  {
                      {"status", "done"},
                      {"version", "5.0.1"},
                      {"asset", kAsset},
                      {"channelUrl",
                       "https://proxy.example/https://github.com/"
                       "x/scrcpy-linux-x86_64-v5.0.1.tar.gz"},
                      {"verified", true},
                      {"channelView", {{"kind", "proxy"}, {"url", "https://proxy.example"}}},
                      {"unverifiedReasonMessage", nullptr},
                      {"noteMessage", nullptr},
                  })
                  .dump());
    expect_new_install(target);
    // Only the new folder is left beside it: no staging folder, no backup.
    EXPECT_EQ(names_in(root), std::set<std::string>{target.filename().string()});
    EXPECT_TRUE(memory_cleared());

    const auto events = progress();
    ASSERT_EQ(events.size(), 7u);
    const auto view = R"({"kind":"proxy","url":"https://proxy.example"})";
    auto expected = [&](const char* phase, int percent, nlohmann::ordered_json done,
                        nlohmann::ordered_json version, nlohmann::ordered_json stopping) {
        return fmt::format(
            R"({{"phase":"{}","percent":{},"attempt":0,"attemptTotal":0,"asset":"{}","done":{},"total":null,"version":{},"channelView":{},"attemptChannelView":null,"replaceStoppingAdb":{}}})",
            phase, percent, kAsset, done.dump(), version.dump(), view, stopping.dump());
    };
    EXPECT_EQ(events[0].dump(), expected("extract", 0, nullptr, nullptr, nullptr));
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(events[i].dump(), expected("extract", 0, i, nullptr, nullptr)) << i;
    EXPECT_EQ(events[5].dump(), expected("replace", 100, nullptr, nullptr, false));
    EXPECT_EQ(events[6].dump(), expected("done", 100, nullptr, "5.0.1", nullptr));

    const auto lines = mark.since();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("[INFO] [env] 解压 {} 并替换运行环境目录 {}（v5.0.1，通道 代理 "
                                    "https://proxy.example）",
                                    kAsset, target.string())),
              lines.end())
        << fmt::format("{}", fmt::join(lines, "\n"));
}

TEST_F(Installation, AnExistingFolderIsReplacedWhole) {
    old_install(target);
    tests::spit(root / "config.json", "{}");
    ASSERT_TRUE(download::finish_install_blocking(f.handle, pending(release())));
    expect_new_install(target);
    EXPECT_EQ(names_in(root), (std::set<std::string>{target.filename().string(), "config.json"}));
}

TEST_F(Installation, TheFoldersOfAReleaseMayNestTwoLevelsButNotThree) {
    ASSERT_TRUE(download::finish_install_blocking(f.handle, pending(release("a/b/"))));
    expect_new_install(target);
    auto deeper = download::finish_install_blocking(f.handle, pending(release("a/b/c/")));
    ASSERT_FALSE(deeper);
    EXPECT_EQ(
        deeper.error(),
        fmt::format("解压结果中未找到 scrcpy，已放弃本次安装（原运行环境未改动）。{}", kHint));
    expect_new_install(target);
}

TEST_F(Installation, ACustomFolderIsInstalledIntoOnlyWhenEmptyOrAlreadyAScrcpyFolder) {
    const auto custom = dir.path() / "tools";
    use_custom(custom);
    fs::create_directories(custom);
    ASSERT_TRUE(download::finish_install_blocking(f.handle, pending(release())));
    expect_new_install(custom);

    // Holding scrcpy now, it may be replaced again.
    ASSERT_TRUE(download::finish_install_blocking(f.handle, pending(release())));
    expect_new_install(custom);

    fs::remove_all(custom);
    fs::create_directories(custom);
    tests::spit(custom / "notes.txt", "mine");
    f.shell->clear_records();
    auto p = pending(release());
    const auto staging = p.staging;
    auto refused = download::finish_install_blocking(f.handle, std::move(p));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              fmt::format("目录 {} 内已有其它文件，为避免误删，本次未开始安装。请改选一个空目录，"
                          "或先备份该目录。",
                          custom.string()));
    EXPECT_EQ(tests::slurp(custom / "notes.txt"), "mine");
    EXPECT_TRUE(progress().empty());
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(Installation, TheGateTable) {
    const auto d = dir.path() / "gate";
    const struct {
        const char* name;
        std::function<void()> make;
        bool custom;
        bool allowed;
    } cases[] = {
        {"default_folder_whatever_it_holds", [&] { tests::spit(d / "notes.txt", "x"); }, false,
         true},
        {"custom_missing", [] {}, true, true},
        {"custom_empty", [&] { fs::create_directories(d); }, true, true},
        {"custom_with_scrcpy",
         [&] {
             tests::spit(d / "scrcpy", "x");
             tests::spit(d / "x", "x");
         },
         true, true},
        {"custom_with_scrcpy_linked",
         [&] {
             tests::spit(dir.path() / "real-scrcpy", "x");
             fs::create_symlink(dir.path() / "real-scrcpy", d / "scrcpy");
         },
         true, true},
        {"custom_with_other_files", [&] { tests::spit(d / "notes.txt", "x"); }, true, false},
        {"custom_with_scrcpy_a_folder", [&] { fs::create_directories(d / "scrcpy"); }, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(d);
        fs::remove_all(dir.path() / "real-scrcpy");
        if (std::string_view(c.name) != "custom_missing") fs::create_directories(d);
        c.make();
        EXPECT_EQ(download::enforce_install_gate(d, c.custom).has_value(), c.allowed);
    }
    // A custom path that is a file cannot be listed.
    fs::remove_all(d);
    tests::spit(d, "x");
    auto unreadable = download::enforce_install_gate(d, true);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(),
              fmt::format("无法读取运行环境目录 {}：Not a directory (os error 20)", d.string()));
}

TEST_F(Installation, RunningSessionsAreCountedByDevice) {
    EXPECT_TRUE(download::ensure_sessions_stopped(0));
    EXPECT_EQ(download::ensure_sessions_stopped(3).error(),
              "仍有 3 台设备的会话在运行，请先断开连接再重新下载。");

    auto state = f.handle.state();
    for (const char* id : {"d1#1@1", "d1#2@2"}) {
        session::SessionRecord r;
        r.id = id;
        r.device_id = "d1";
        session::insert_record(*state, r);
    }
    old_install(target);
    const auto before = tests::snapshot(target);
    auto p = pending(release());
    const auto staging = p.staging;
    auto refused = download::finish_install_blocking(f.handle, std::move(p));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "仍有 1 台设备的会话在运行，请先断开连接再重新下载。");
    EXPECT_EQ(tests::snapshot(target), before);
    EXPECT_TRUE(progress().empty());
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(memory_cleared());
}

TEST_F(Installation, AFailedCheckLeavesTheOldFolderUntouched) {
    const std::string top = "scrcpy-linux-x86_64-v5.0.1/";
    const struct {
        const char* name;
        std::vector<ArchiveEntry> entries;
        std::string failure;
    } cases[] = {
        {"no_adb",
         {tests::file(top + "scrcpy", "x", 0755)},
         fmt::format("解压结果缺少必需文件（adb），已放弃本次安装（原运行环境未改动）。{}", kHint)},
        {"adb_a_folder",
         {tests::file(top + "scrcpy", "x", 0755), tests::folder(top + "adb/")},
         fmt::format("解压结果缺少必需文件（adb），已放弃本次安装（原运行环境未改动）。{}", kHint)},
        {"neither_program",
         {tests::file(top + "readme", "x")},
         fmt::format("解压结果中未找到 scrcpy，已放弃本次安装（原运行环境未改动）。{}", kHint)},
        {"link_out_of_the_payload",
         {tests::file("other/x", "x"), tests::file(top + "scrcpy", "x", 0755),
          tests::file(top + "adb", "x", 0755), tests::symlink(top + "lib", "../other")},
         fmt::format(
             "解压结果中的链接 {}lib 指向安装目录之外，已放弃本次安装（原运行环境未改动）。{}", top,
             kHint)},
        {"hostile_entry",
         {tests::file(top + "scrcpy", "x", 0755), tests::file("../../escape", "x")},
         "压缩包内含非法路径：../../escape"},
    };
    old_install(target);
    const auto before = tests::snapshot(target);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.shell->clear_records();
        auto p = pending(c.entries);
        const auto staging = p.staging;
        auto r = download::finish_install_blocking(f.handle, std::move(p));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.failure);
        EXPECT_EQ(tests::snapshot(target), before);
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_FALSE(fs::exists(root.parent_path() / "escape"));
        EXPECT_FALSE(memory_cleared());
        for (const auto& e : progress()) EXPECT_EQ(e["phase"], "extract");
        EXPECT_EQ(names_in(root), std::set<std::string>{target.filename().string()});
    }
}

TEST_F(Installation, SwapFailuresKeepOrRestoreTheOldFolder) {
    using Op = download::SwapOp;
    const struct {
        const char* name;
        bool old_exists;
        std::vector<std::pair<Op, int>> faults;
        std::optional<std::string> failure;  // none: the new folder is installed
    } cases[] = {
        {"exchange_refused",
         true,
         {{Op::Exchange, EBUSY}},
         "无法替换运行环境目录（旧目录被占用？请先断开所有连接）：Device or resource busy (os "
         "error 16)"},
        {"no_exchange_here_two_renames", true, {{Op::Exchange, EINVAL}}, std::nullopt},
        {"old_cannot_move_aside",
         true,
         {{Op::Exchange, EINVAL}, {Op::MoveAside, EACCES}},
         "无法替换运行环境目录（旧目录被占用？请先断开所有连接）：Permission denied (os error "
         "13)"},
        {"new_cannot_move_in",
         true,
         {{Op::Exchange, EINVAL}, {Op::MoveIn, EIO}},
         "写入运行环境目录失败：Input/output error (os error 5)"},
        {"nothing_there_yet_new_cannot_move_in",
         false,
         {{Op::MoveIn, EXDEV}},
         "写入运行环境目录失败：Invalid cross-device link (os error 18)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(target);
        if (c.old_exists) old_install(target);
        const auto before = tests::snapshot(target);
        download::InstallHooks hooks;
        hooks.fault = [&](Op op) -> std::optional<int> {
            for (const auto& [o, e] : c.faults)
                if (o == op) return e;
            return std::nullopt;
        };
        download::set_install_hooks(hooks);
        auto r = download::finish_install_blocking(f.handle, pending(release()));
        if (c.failure) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.failure);
            if (c.old_exists)
                EXPECT_EQ(tests::snapshot(target), before);
            else
                EXPECT_FALSE(fs::exists(target));
        } else {
            ASSERT_TRUE(r) << r.error();
            expect_new_install(target);
        }
        // Whatever happened, no staging folder and no backup is left.
        EXPECT_EQ(names_in(root), c.old_exists || !c.failure
                                      ? std::set<std::string>{target.filename().string()}
                                      : std::set<std::string>{});
    }
}

TEST_F(Installation, BackupNames) {
    EXPECT_EQ(download::backup_name("/d/scrcpy-macos-x86_64-v5.0.1", "1-2"),
              ".scrcpy-macos-x86_64-v5.0.1-backup-1-2");
    EXPECT_EQ(download::backup_name("/d/tools/", "3-4"), ".tools-backup-3-4");
    EXPECT_EQ(download::backup_name("/", "5-6"), ".scrcpy-backup-5-6");
}

TEST_F(Installation, TheStagingGuardRemovesItsFolderUnlessKept) {
    const auto a = root / ".staging-scrcpy-1-1";
    const auto b = root / ".staging-scrcpy-2-2";
    fs::create_directories(a / "raw");
    fs::create_directories(b);
    fs::create_symlink(dir.path(), a / "raw" / "link-out");
    {
        download::StagingGuard dropped(a);
        download::StagingGuard kept(b);
        kept.keep();
        download::StagingGuard moved(std::move(kept));
        EXPECT_TRUE(moved.kept());
    }
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_TRUE(fs::exists(dir.path() / "data"));
}

TEST_F(Installation, ConfirmingWithNothingPending) {
    auto r = download::cmd_confirm_scrcpy_install(f.handle);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().dump(),
              R"({"code":"install.confirmFailed","detail":"没有待确认的安装，请重新发起下载"})");
}

TEST_F(Installation, ConfirmingAnUnverifiedDownloadInstallsItOnce) {
    auto p = pending(release(), "无法获取官方校验值（x）");
    p.fallback_note = "latest unavailable";
    f.handle.state()->pending_install.with([&](auto& slot) { slot = p; });
    tests::LogMark mark;
    auto r = download::cmd_confirm_scrcpy_install(f.handle);
    ASSERT_TRUE(r) << r.error().dump();
    EXPECT_EQ((*r)["status"], "done");
    EXPECT_EQ((*r)["verified"], false);
    EXPECT_EQ((*r)["unverifiedReasonMessage"].dump(),
              R"({"code":"install.unverified","detail":"无法获取官方校验值（x）"})");
    EXPECT_EQ((*r)["noteMessage"].dump(),
              R"({"code":"install.fallbackToBestFit","params":{"version":"5.0.1"}})");
    expect_new_install(target);
    const auto lines = mark.since();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[INFO] [env] 用户确认后继续安装完成：v5.0.1（未经校验（用户已确认））"),
              lines.end());
    EXPECT_FALSE(f.handle.state()->pending_install.copy());
    // Taken out: a second confirmation finds nothing.
    auto again = download::cmd_confirm_scrcpy_install(f.handle);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().dump(),
              R"({"code":"install.confirmFailed","detail":"没有待确认的安装，请重新发起下载"})");
}

TEST_F(Installation, AFailedConfirmationIsLoggedAndLeavesNothingPending) {
    old_install(target);
    auto p = pending({tests::file("x/scrcpy", "x", 0755)}, "reason");
    const auto staging = p.staging;
    f.handle.state()->pending_install.with([&](auto& slot) { slot = p; });
    tests::LogMark mark;
    auto r = download::cmd_confirm_scrcpy_install(f.handle);
    ASSERT_FALSE(r);
    const auto failure =
        fmt::format("解压结果缺少必需文件（adb），已放弃本次安装（原运行环境未改动）。{}", kHint);
    EXPECT_EQ(
        r.error().dump(),
        nlohmann::ordered_json({{"code", "install.confirmFailed"}, {"detail", failure}}).dump());
    const auto lines = mark.since();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[ERROR] [env] 运行环境安装失败：" + failure),
              lines.end());
    EXPECT_FALSE(f.handle.state()->pending_install.copy());
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(tests::slurp(target / "scrcpy"), "old scrcpy");
}

TEST_F(Installation, StartUpTidyRemovesLeftoversAndPutsBackAnInterruptedSwapsOldFolder) {
    const auto d = dir.path() / "leftovers";
    for (const char* n : {".staging-scrcpy-1-2", ".scrcpy-macos-x86_64-v5.0.1-backup-1-2",
                          ".tools-backup-1-2", "scrcpy-macos-x86_64-v5.0.1"})
        fs::create_directories(d / n / "inner");
    // A killed swap: the backup of a folder that is no longer there.
    fs::create_directories(d / ".scrcpy-linux-x86_64-v5.0.1-backup-77-88");
    tests::spit(d / ".scrcpy-linux-x86_64-v5.0.1-backup-77-88" / "scrcpy", "old");
    // A staging folder holding a link out: the link goes, not what it points to.
    fs::create_directories(dir.path() / "precious");
    tests::spit(dir.path() / "precious" / "f", "keep");
    fs::create_directories(d / ".staging-scrcpy-3-4" / "raw");
    fs::create_symlink(dir.path() / "precious", d / ".staging-scrcpy-3-4" / "raw" / "out");
    fs::create_symlink(dir.path() / "precious", d / ".staging-scrcpy-5-6");

    download::cleanup_stale_staging(d);
    EXPECT_EQ(names_in(d), (std::set<std::string>{".tools-backup-1-2", "scrcpy-macos-x86_64-v5.0.1",
                                                  "scrcpy-linux-x86_64-v5.0.1"}));
    EXPECT_EQ(tests::slurp(d / "scrcpy-linux-x86_64-v5.0.1" / "scrcpy"), "old");
    EXPECT_EQ(tests::slurp(dir.path() / "precious" / "f"), "keep");
}

}  // namespace
