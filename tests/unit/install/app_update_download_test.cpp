#include "install/app_update/download.hpp"

#include "install/app_update/app_update.hpp"
#include "install/commands.hpp"
#include "net_fixture.hpp"
#include "release_fixture.hpp"
#include "support/handle_fixture.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <future>
#include <regex>

#include <unistd.h>

namespace fs = std::filesystem;
using app_update::PackageKind;
using nlohmann::ordered_json;

namespace {

constexpr const char* kVersion = "2.9.1";
constexpr const char* kRoute = "/dl/v2.9.1/Panelwright-2.9.1-x86_64.AppImage";
constexpr const char* kAsset = "Panelwright-2.9.1-x86_64.AppImage";

std::string dump(const app::CommandResult& r) {
    return r ? r->dump() : r.error().dump();
}

std::string update_error(const std::string& kind, const std::string& message) {
    return ordered_json({{"kind", kind}, {"message", message}}).dump();
}

ordered_json official() {
    return {{"kind", "official"}};
}

ordered_json proxy_view(const std::string& url) {
    return {{"kind", "proxy"}, {"url", url}};
}

std::string event(const std::string& phase, int percent, const ordered_json& view) {
    return ordered_json({{"phase", phase}, {"percent", percent}, {"channelView", view}}).dump();
}

// Opens a server's gate when the scope ends, so a test that stops early never leaves its running
// download waiting on a held route.
struct OpenGateOnExit {
    tests::HttpServer& server;
    ~OpenGateOnExit() { server.release(); }
};

// The entries of `folder` whose names carry the update's prefix.
std::vector<std::string> update_files(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().starts_with(app_update::kFilePrefix))
            out.push_back(e.path().filename().string());
    return out;
}

// The "[LEVEL] message" lines of scope "app-update" since `mark`.
std::vector<std::string> update_lines(const tests::LogMark& mark) {
    std::vector<std::string> out;
    for (const auto& l : mark.lines())
        if (l.scope == "app-update") out.push_back(fmt::format("[{}] {}", l.level, l.message));
    return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class AppUpdateDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        f = tests::make_fixture(dir.path() / "data");
        fs::create_directories(root);
        fs::create_directories(image_dir);
        set_proxies({});
        server.file(kRoute, package);
        set_plan(PackageKind::AppImage);
    }

    void set_plan(PackageKind kind, std::optional<std::string> sha256 = std::nullopt,
                  std::string asset = kAsset) {
        app_update::AppUpdatePlan plan{kVersion, std::move(asset), server.url(kRoute),
                                       sha256.value_or(releasetest::digest_of(package)), kind};
        f.handle.state()->app_update_plan.with([&](auto& p) { p = plan; });
    }
    void set_proxies(std::vector<std::string> proxies) {
        f.handle.state()->config.with(
            [&](config::AppConfig& c) { c.channels.proxies = std::move(proxies); });
    }
    // An earlier run's verified package, waiting in `folder`.
    fs::path earlier_pending(const fs::path& folder) {
        const fs::path p = folder / ".pw2-app-update-2.9.0-1-2.download";
        tests::spit(p, "old package");
        f.handle.state()->pending_app_update.with([&](auto& slot) {
            slot = app_update::PendingAppUpdate{p, "2.9.0", "old", PackageKind::AppImage,
                                                std::string(64, 'a')};
        });
        return p;
    }

    app::CommandResult start() { return app_update::cmd_start_app_update(f.handle); }
    std::future<app::CommandResult> start_async() {
        return std::async(std::launch::async, [this] { return start(); });
    }

    std::vector<ordered_json> progress() {
        std::vector<ordered_json> out;
        for (const auto& e : f.shell->events_named(app_update::kProgressEvent))
            out.push_back(e.ordered);
        return out;
    }
    std::vector<std::string> progress_dumps() {
        std::vector<std::string> out;
        for (const auto& e : progress()) out.push_back(e.dump());
        return out;
    }

    nettest::NoEnvProxies no_proxies;
    nettest::Settings settings{
        [](download::HttpSettings& s) { s.timing.read = nettest::kLongRead; }};
    tests::TempDir dir{"au-download"};
    tests::Fixture f;
    tests::HttpServer server;
    const fs::path root = dir.path() / "data" / "Panelwright2";
    const fs::path image_dir = dir.path() / "apps";
    tests::ScopedEnv appimage{"APPIMAGE", (image_dir / "Panelwright.AppImage").c_str()};
    // Not all alike, and in more reads (at most 16 KiB each) than there are percents, so some
    // reads leave the whole percent unchanged.
    const std::string package = nettest::pattern(2'000'000);
};

TEST_F(AppUpdateDownload, TheVerifiedPackageWaitsBesideTheAppImage) {
    const fs::path old = earlier_pending(image_dir);
    // A failure remembered from earlier in the run is forgotten after a success.
    const auto forgotten = download::Channel::proxy("http://127.0.0.1:9");
    f.handle.state()->channel_memory.with([&](auto& m) { m.failed = {forgotten}; });
    tests::LogMark mark;
    const auto before = app_update::unix_timestamp();
    auto reply = start();
    const auto after = app_update::unix_timestamp();
    ASSERT_TRUE(reply) << dump(reply);
    EXPECT_EQ(reply->dump(), R"({"status":"ready","version":"2.9.1"})");

    // The opening event, each whole percent once, then verify.
    const auto events = progress();
    ASSERT_GE(events.size(), 5u) << "the package arrives in many chunks";
    EXPECT_LE(events.size(), 103u);
    EXPECT_EQ(events.front().dump(), event("download", 0, official()));
    EXPECT_EQ(events.back().dump(), event("verify", 100, official()));
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["phase"], "download");
        EXPECT_EQ(events[i]["channelView"], official());
        if (i >= 2) {
            EXPECT_GT(events[i]["percent"], events[i - 1]["percent"]) << "at " << i;
        }
    }
    EXPECT_EQ(events[events.size() - 2]["percent"], 100);

    // One pending package: the verified file, executable, named for this run.
    const auto pending = f.handle.state()->pending_app_update.copy();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->version, kVersion);
    EXPECT_EQ(pending->asset, kAsset);
    EXPECT_EQ(pending->kind, PackageKind::AppImage);
    EXPECT_EQ(pending->sha256, releasetest::digest_of(package));
    EXPECT_EQ(pending->path.parent_path(), image_dir);
    EXPECT_EQ(tests::slurp(pending->path), package);
    EXPECT_EQ(tests::mode_of(pending->path), 0755u);
    std::smatch m;
    const std::string name = pending->path.filename().string();
    ASSERT_TRUE(std::regex_match(
        name, m,
        std::regex(fmt::format(R"(\.pw2-app-update-2\.9\.1-{}-(\d+)\.download)", getpid()))))
        << name;
    const auto stamp = std::stoull(m[1].str());
    EXPECT_GE(stamp, static_cast<unsigned long long>(before));
    EXPECT_LE(stamp, static_cast<unsigned long long>(after));
    EXPECT_FALSE(fs::exists(old)) << "the earlier package is discarded";
    EXPECT_EQ(update_files(image_dir), std::vector<std::string>{name}) << "no probe is left";

    EXPECT_EQ(f.handle.state()->app_update_ctl.copy(), nullptr);
    const auto memory = f.handle.state()->channel_memory.copy();
    EXPECT_TRUE(memory.failed.empty() && memory.skipped.empty());
    EXPECT_EQ(
        update_lines(mark),
        (std::vector<std::string>{
            fmt::format("[INFO] 开始下载更新 v2.9.1（{}，通道候选 1 条）", kAsset),
            "[INFO] 下载更新：尝试通道 GitHub 直连",
            fmt::format("[INFO] 更新包已校验并保留待应用：v2.9.1（{}，通道 GitHub 直连）", kAsset),
        }));
}

TEST_F(AppUpdateDownload, EachKindWritesItsPackageWhereItIsApplied) {
    const fs::path program_dir = dir.path() / "program";
    fs::create_directories(program_dir);
    runtime::Seam<app_update::DownloadSeams>::Scoped program{
        app_update::download_seams(), {[&]() -> std::expected<fs::path, std::string> {
            return program_dir / "Panelwright.exe";
        }}};
    struct Case {
        PackageKind kind;
        fs::path folder;
        const char* extension;
        unsigned mode;
    };
    for (const auto& c : std::vector<Case>{
             {PackageKind::Dmg, root, ".dmg", 0600},
             {PackageKind::Deb, root, ".download", 0600},
             {PackageKind::AppImage, image_dir, ".download", 0755},
             {PackageKind::Exe, program_dir, ".download", 0600},
         }) {
        const std::string kind(app_update::kind_name(c.kind));
        set_plan(c.kind);
        auto reply = start();
        ASSERT_TRUE(reply) << kind << ": " << dump(reply);
        const auto pending = f.handle.state()->pending_app_update.copy();
        ASSERT_TRUE(pending) << kind;
        EXPECT_EQ(pending->kind, c.kind);
        EXPECT_EQ(pending->path.parent_path(), c.folder) << kind;
        EXPECT_EQ(pending->path.extension(), c.extension) << kind;
        EXPECT_EQ(tests::mode_of(pending->path), c.mode) << kind;
        EXPECT_EQ(tests::slurp(pending->path), package) << kind;
        EXPECT_EQ(update_files(c.folder),
                  std::vector<std::string>{pending->path.filename().string()})
            << kind << ": the probe and the previous kind's package are gone";
    }
}

TEST_F(AppUpdateDownload, AFolderThatCannotBeFoundOrWrittenChangesNothing) {
    using ProgramPath = std::expected<fs::path, std::string>;
    struct Case {
        const char* name;
        PackageKind kind;
        std::optional<std::string> appimage;  // the APPIMAGE value; none: unset
        ProgramPath program;
        std::function<void(tests::Fixture&)> arrange;
        std::string message;
    };
    const fs::path image = image_dir / "Panelwright.AppImage";
    const std::vector<Case> cases{
        {"appimage_unset",
         PackageKind::AppImage,
         std::nullopt,
         {},
         {},
         "无法定位 AppImage 所在目录"},
        {"appimage_empty", PackageKind::AppImage, "", {}, {}, "无法定位 AppImage 所在目录"},
        {"appimage_relative",
         PackageKind::AppImage,
         "Panelwright.AppImage",
         {},
         {},
         "无法定位 AppImage 所在目录"},
        {"appimage_folder_missing",
         PackageKind::AppImage,
         (dir.path() / "gone" / "Panelwright.AppImage").string(),
         {},
         {},
         "当前安装位置不可写：No such file or directory (os error 2)"},
        {"program_not_found",
         PackageKind::Exe,
         image.string(),
         std::unexpected(std::string("No such file or directory")),
         {},
         "无法定位当前程序：No such file or directory"},
        {"program_without_folder",
         PackageKind::Exe,
         image.string(),
         fs::path("Panelwright.exe"),
         {},
         "无法定位当前程序所在目录"},
        {"no_data_folder",
         PackageKind::Dmg,
         image.string(),
         {},
         [](tests::Fixture& fx) { fx.shell->set_data_dir(std::nullopt); },
         "no per-user data directory"},
        {"data_root_is_a_file",
         PackageKind::Deb,
         image.string(),
         {},
         [&](tests::Fixture&) {
             fs::remove_all(root);
             tests::spit(root, "not a folder");
         },
         "当前安装位置不可写：Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f = tests::make_fixture(dir.path() / "data");
        fs::remove_all(root);
        fs::create_directories(root);
        tests::ScopedEnv env{"APPIMAGE", c.appimage ? c.appimage->c_str() : nullptr};
        runtime::Seam<app_update::DownloadSeams>::Scoped program{app_update::download_seams(),
                                                                 {[&] { return c.program; }}};
        set_plan(c.kind);
        const fs::path old = earlier_pending(image_dir);
        if (c.arrange) c.arrange(f);
        const auto requests = server.requests().size();
        tests::LogMark mark;
        EXPECT_EQ(dump(start()), update_error("write", c.message));
        EXPECT_TRUE(f.handle.state()->pending_app_update.copy()) << "the earlier package stays";
        EXPECT_TRUE(fs::exists(old));
        EXPECT_TRUE(progress().empty());
        EXPECT_EQ(server.requests().size(), requests);
        EXPECT_TRUE(update_lines(mark).empty());
        EXPECT_EQ(f.handle.state()->app_update_ctl.copy(), nullptr);
        fs::remove(old);
    }
}

TEST_F(AppUpdateDownload, WithoutAPlanNothingIsTouched) {
    f.handle.state()->app_update_plan.with([](auto& p) { p.reset(); });
    const fs::path old = earlier_pending(image_dir);
    EXPECT_EQ(dump(start()), update_error("check", "请先检查更新"));
    EXPECT_TRUE(fs::exists(old));
    EXPECT_TRUE(f.handle.state()->pending_app_update.copy());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(f.handle.state()->app_update_ctl.copy(), nullptr);
}

TEST_F(AppUpdateDownload, AWrongDigestDeletesThePackage) {
    const fs::path old = earlier_pending(image_dir);
    set_plan(PackageKind::AppImage, releasetest::digest_of("something else"));
    tests::LogMark mark;
    EXPECT_EQ(dump(start()), update_error("download", "更新包校验未通过，请重试"));
    EXPECT_TRUE(update_files(image_dir).empty()) << "neither the download nor the old package";
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(f.handle.state()->pending_app_update.copy());
    EXPECT_EQ(progress().back().dump(), event("verify", 100, official()));
    EXPECT_EQ(update_lines(mark).back(),
              fmt::format("[ERROR] {} 校验不通过，已删除下载文件", kAsset));
}

TEST_F(AppUpdateDownload, WithoutAContentLengthOnlyTheOpeningEventPrecedesVerify) {
    tests::HttpRoute r;
    r.body = package;
    r.no_length = true;
    server.route(kRoute, r);
    auto reply = start();
    ASSERT_TRUE(reply) << dump(reply);
    EXPECT_EQ(progress_dumps(), (std::vector<std::string>{event("download", 0, official()),
                                                          event("verify", 100, official())}));
    const auto pending = f.handle.state()->pending_app_update.copy();
    ASSERT_TRUE(pending);
    EXPECT_EQ(tests::slurp(pending->path), package);
}

TEST_F(AppUpdateDownload, FailedChannelsAreListedAndOnlyAConnectFailureIsKeptOut) {
    server.status(kRoute, 404);
    tests::LoopbackListener dead(false);
    const std::string proxy = fmt::format("http://127.0.0.1:{}", dead.port);
    set_proxies({proxy});
    tests::LogMark mark;
    EXPECT_EQ(dump(start()),
              update_error("download",
                           fmt::format("更新包下载失败（GitHub 直连：HTTP 404（资产不存在）；代理 "
                                       "{}：无法建立连接）",
                                       proxy)));
    EXPECT_TRUE(update_files(image_dir).empty());
    EXPECT_FALSE(f.handle.state()->pending_app_update.copy());
    EXPECT_EQ(progress_dumps(),
              (std::vector<std::string>{event("download", 0, official()),
                                        event("download", 0, proxy_view(proxy))}));
    const auto lines = update_lines(mark);
    EXPECT_TRUE(has_line(lines, "[WARN] 更新下载通道「GitHub 直连」失败：HTTP 404（资产不存在）"));
    EXPECT_TRUE(has_line(lines, fmt::format("[WARN] 更新下载通道「代理 {}」失败：无法建立连接（本次"
                                            "运行内不再尝试该通道）",
                                            proxy)));
    auto memory = f.handle.state()->channel_memory.copy();
    EXPECT_EQ(memory.failed, std::vector<download::Channel>{download::Channel::proxy(proxy)});
    EXPECT_TRUE(memory.skipped.empty());

    // The next download leaves the unreachable proxy out and tries the direct route again.
    tests::LogMark again;
    EXPECT_EQ(dump(start()),
              update_error("download", "更新包下载失败（GitHub 直连：HTTP 404（资产不存在））"));
    EXPECT_EQ(server.hits(kRoute), 2u);
    EXPECT_EQ(update_lines(again).front(),
              fmt::format("[INFO] 开始下载更新 v2.9.1（{}，通道候选 1 条）", kAsset));
}

// The direct route holds the request; a mirror behind a proxy prefix on a second server either
// serves the package or holds it too.
TEST_F(AppUpdateDownload, ASkipWhileTheRequestWaitsMovesOnAndIsNoFailure) {
    for (const bool mirror_serves : {true, false}) {
        SCOPED_TRACE(mirror_serves ? "the mirror serves" : "the mirror holds too");
        tests::HttpServer direct, mirror;
        OpenGateOnExit open_direct{direct}, open_mirror{mirror};
        direct.hang(kRoute);
        mirror.proxy_prefix("/gh");
        if (mirror_serves)
            mirror.file(kRoute, package);
        else
            mirror.hang(kRoute);
        f = tests::make_fixture(dir.path() / "data");
        fs::remove_all(image_dir);
        fs::create_directories(image_dir);
        set_proxies({mirror.url("/gh")});
        f.handle.state()->app_update_plan.with([&](auto& p) {
            p = app_update::AppUpdatePlan{kVersion, kAsset, direct.url(kRoute),
                                          releasetest::digest_of(package), PackageKind::AppImage};
        });

        tests::LogMark mark;
        auto running = start_async();
        ASSERT_TRUE(direct.wait_for_hits(kRoute, 1));
        EXPECT_EQ(dump(app_update::cmd_switch_app_update_channel(f.handle)), "null");
        if (!mirror_serves) {
            ASSERT_TRUE(mirror.wait_for_hits(kRoute, 1));
            EXPECT_EQ(dump(app_update::cmd_switch_app_update_channel(f.handle)), "null");
        }
        nettest::expect_prompt(running, mirror_serves ? direct : mirror);
        auto reply = running.get();

        const auto lines = update_lines(mark);
        EXPECT_TRUE(has_line(lines, "[INFO] 用户请求切换应用更新下载通道"));
        EXPECT_TRUE(has_line(lines, "[INFO] 用户切换通道：跳过「GitHub 直连」（不计为失败）"));
        EXPECT_EQ(f.handle.state()->app_update_ctl.copy(), nullptr);
        if (mirror_serves) {
            ASSERT_TRUE(reply) << dump(reply);
            EXPECT_EQ(reply->dump(), R"({"status":"ready","version":"2.9.1"})");
            EXPECT_EQ(progress().back().dump(),
                      event("verify", 100, proxy_view(mirror.url("/gh"))));
            EXPECT_EQ(tests::slurp(f.handle.state()->pending_app_update.copy()->path), package);
        } else {
            EXPECT_EQ(dump(reply),
                      update_error("download", "更新包下载失败：可用下载通道都被跳过了，请重试"));
            const auto memory = f.handle.state()->channel_memory.copy();
            EXPECT_TRUE(memory.failed.empty());
            EXPECT_EQ(memory.skipped, (std::vector<download::Channel>{
                                          download::Channel::direct(),
                                          download::Channel::proxy(mirror.url("/gh"))}));
            EXPECT_TRUE(update_files(image_dir).empty());
        }
    }
}

TEST_F(AppUpdateDownload, ACancelMidwayLeavesNoFileAndNothingPending) {
    constexpr std::size_t kStallAt = 96 * 1024;
    server.stall(kRoute, package, kStallAt);
    OpenGateOnExit open_gate{server};
    tests::HttpServer mirror;
    mirror.proxy_prefix("/gh");
    mirror.file(kRoute, package);
    set_proxies({mirror.url("/gh")});
    earlier_pending(image_dir);

    auto running = start_async();
    const int stalled_percent = static_cast<int>(kStallAt * 100 / package.size());
    ASSERT_TRUE(tests::eventually(
        [&] {
            const auto events = progress();
            return !events.empty() && events.back()["percent"].get<int>() >= stalled_percent;
        },
        std::chrono::seconds(10)))
        << "the download did not get under way";
    ASSERT_EQ(update_files(image_dir).size(), 1u) << "the part written so far";
    tests::LogMark mark;
    EXPECT_EQ(dump(app_update::cmd_cancel_app_update(f.handle)), "null");
    nettest::expect_prompt(running, server);
    auto reply = running.get();
    ASSERT_TRUE(reply) << dump(reply);
    EXPECT_EQ(reply->dump(), R"({"status":"canceled","version":""})");
    EXPECT_TRUE(update_files(image_dir).empty());
    EXPECT_FALSE(f.handle.state()->pending_app_update.copy());
    EXPECT_TRUE(mirror.requests().empty()) << "no other channel is tried";
    EXPECT_EQ(f.handle.state()->app_update_ctl.copy(), nullptr);
    EXPECT_EQ(update_lines(mark), (std::vector<std::string>{
                                      "[INFO] 用户请求取消应用更新下载",
                                      "[INFO] 用户取消应用更新下载（临时文件已清理）",
                                  }));
    const auto memory = f.handle.state()->channel_memory.copy();
    EXPECT_TRUE(memory.failed.empty() && memory.skipped.empty()) << "a cancel records nothing";
}

TEST_F(AppUpdateDownload, ASecondStartWhileOneRunsIsRefusedAndLeavesItAlone) {
    server.hang(kRoute);
    OpenGateOnExit open_gate{server};
    auto running = start_async();
    ASSERT_TRUE(server.wait_for_hits(kRoute, 1));
    const auto ctl = f.handle.state()->app_update_ctl.copy();
    ASSERT_NE(ctl, nullptr);

    EXPECT_EQ(dump(start()), update_error("download", "已有更新正在下载，请稍候"));
    EXPECT_EQ(f.handle.state()->app_update_ctl.copy(), ctl);
    EXPECT_EQ(ctl->peek(), download::InstallRequest::None);
    EXPECT_EQ(server.hits(kRoute), 1u);

    // The first run is still steerable, and its own end clears its handle.
    EXPECT_EQ(dump(app_update::cmd_cancel_app_update(f.handle)), "null");
    nettest::expect_prompt(running, server);
    EXPECT_EQ(dump(running.get()), R"({"status":"canceled","version":""})");
    EXPECT_EQ(f.handle.state()->app_update_ctl.copy(), nullptr);
}

TEST_F(AppUpdateDownload, SteeringReachesOnlyARunningDownload) {
    tests::LogMark idle;
    EXPECT_EQ(dump(app_update::cmd_switch_app_update_channel(f.handle)),
              R"("当前没有进行中的应用更新下载")");
    EXPECT_EQ(dump(app_update::cmd_cancel_app_update(f.handle)), "null");
    EXPECT_TRUE(update_lines(idle).empty());

    // A scrcpy install's handle is not an update download.
    auto install = std::make_shared<download::InstallCtl>();
    f.handle.state()->install_ctl.with([&](auto& c) { c = install; });
    EXPECT_EQ(dump(app_update::cmd_switch_app_update_channel(f.handle)),
              R"("当前没有进行中的应用更新下载")");
    EXPECT_EQ(dump(app_update::cmd_cancel_app_update(f.handle)), "null");
    EXPECT_EQ(install->peek(), download::InstallRequest::None);

    auto ctl = std::make_shared<download::InstallCtl>();
    f.handle.state()->app_update_ctl.with([&](auto& c) { c = ctl; });
    tests::LogMark mark;
    EXPECT_EQ(dump(app_update::cmd_switch_app_update_channel(f.handle)), "null");
    EXPECT_EQ(ctl->take(), download::InstallRequest::SkipChannel);
    EXPECT_EQ(dump(app_update::cmd_cancel_app_update(f.handle)), "null");
    EXPECT_EQ(ctl->take(), download::InstallRequest::Cancel);
    EXPECT_EQ(update_lines(mark), (std::vector<std::string>{"[INFO] 用户请求切换应用更新下载通道",
                                                            "[INFO] 用户请求取消应用更新下载"}));
}

TEST(AppUpdatePackageName, StaysInsideItsFolder) {
    struct Case {
        std::string version;
        PackageKind kind;
        std::string name;
    };
    for (const auto& c : std::vector<Case>{
             {"2.9.1", PackageKind::Dmg, ".pw2-app-update-2.9.1-42-1700000000123.dmg"},
             {"2.9.1", PackageKind::Deb, ".pw2-app-update-2.9.1-42-1700000000123.download"},
             {"3.0.0-rc.1+build_7", PackageKind::Exe,
              ".pw2-app-update-3.0.0-rc.1+build_7-42-1700000000123.download"},
             {"../../bin/x", PackageKind::AppImage,
              ".pw2-app-update-.._.._bin_x-42-1700000000123.download"},
             {std::string("1\\2\0 3", 6), PackageKind::AppImage,
              ".pw2-app-update-1_2__3-42-1700000000123.download"},
             {std::string(300, '9'), PackageKind::Dmg,
              ".pw2-app-update-" + std::string(64, '9') + "-42-1700000000123.dmg"},
         }) {
        EXPECT_EQ(app_update::package_file_name(c.version, c.kind, 42, 1700000000123u), c.name)
            << c.version;
    }
}

}  // namespace
