#include "install/install_command.hpp"

#include "archive_maker.hpp"
#include "device/status_thread.hpp"
#include "install/commands.hpp"
#include "install/installation.hpp"
#include "install/verified_download.hpp"
#include "release_fixture.hpp"
#include "session/launch.hpp"
#include "session/registry.hpp"
#include "session/registry_upcalls.hpp"
#include "support/devices.hpp"
#include "support/fake_adb_server.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <future>

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using releasetest::kHint;

namespace {

std::string dump(const app::CommandResult& r) {
    return r ? r->dump() : app::CommandError(r.error()).dump();
}

std::string official_view() {
    return R"({"kind":"official"})";
}

// One progress payload in its wire form.
std::string event(const std::string& phase, int percent, const ordered_json& asset,
                  const ordered_json& channel_view, std::uint32_t attempt = 0,
                  std::uint32_t total = 0, const ordered_json& attempt_view = nullptr) {
    ordered_json j;
    j["phase"] = phase;
    j["percent"] = percent;
    j["attempt"] = attempt;
    j["attemptTotal"] = total;
    j["asset"] = asset;
    j["done"] = nullptr;
    j["total"] = nullptr;
    j["version"] = nullptr;
    j["channelView"] = channel_view;
    j["attemptChannelView"] = attempt_view;
    j["replaceStoppingAdb"] = nullptr;
    return j.dump();
}

std::string announcement(std::uint32_t i, std::uint32_t n, const ordered_json& view) {
    return event("download", 0, nullptr, nullptr, i, n, view);
}

// Opens a server's gate when the scope ends, so a test that stops early never leaves its
// running install waiting on a held route.
struct OpenGateOnExit {
    tests::HttpServer& server;
    ~OpenGateOnExit() { server.release(); }
};

ordered_json proxy_view(const std::string& url) {
    return {{"kind", "proxy"}, {"url", url}};
}

class InstallRun : public releasetest::ReleaseTest {
  protected:
    void TearDown() override {
        if (auto state = f.handle.state())
            for (const auto& r : session::records(*state))
                if (r.running()) (void)session::stop_child(r, std::chrono::milliseconds(100));
    }

    app::CommandResult start(std::optional<std::string> mode = std::nullopt) {
        return download::cmd_start_scrcpy_install(f.handle, mode);
    }

    // The announcements among the events, in order.
    std::vector<std::string> announcements() {
        std::vector<std::string> out;
        for (const auto& e : progress())
            if (e["attempt"] != 0) out.push_back(e.dump());
        return out;
    }

    // The download events carrying bytes, between the last announcement and "verify".
    std::vector<ordered_json> download_progress() {
        std::vector<ordered_json> out;
        for (const auto& e : progress())
            if (e["phase"] == "download" && !e["done"].is_null()) out.push_back(e);
        return out;
    }

    // Starts a session on a USB device with the installed folder as the scrcpy folder and
    // returns the fake scrcpy's record of its run.
    nlohmann::json run_installed_scrcpy() {
        tests::ScopedEnv no_session_type{"XDG_SESSION_TYPE", nullptr};
        tests::ScopedEnv no_wayland{"WAYLAND_DISPLAY", nullptr};
        f.handle.set_upcalls(session::registry_upcalls());
        auto state = f.handle.state();
        adb.server().set_devices("SER1\tdevice\n");
        state->adb_probe.lock()->ready = std::set<std::string>{"SER1"};
        const auto device = tests::usb_device("d1", "Pixel", "SER1");
        state->config.with([&](config::AppConfig& c) {
            c.devices = {device};
            c.deviceList.manualOrder = {"d1"};
        });
        tests::write_fake_scenario(
            scrcpy_dir,
            {{"scrcpy", nlohmann::json::array({{{"args_prefix", {"-s"}}, {"sleep", 30}}})}});
        auto started = session::start_session(f.handle, device, {"--max-size=1024"}, false);
        EXPECT_TRUE(started) << app::CommandError(started.error()).dump();
        nlohmann::json run;
        EXPECT_TRUE(tests::eventually(
            [&] {
                for (auto& r : tests::fake_tool_runs(scrcpy_dir))
                    if (r["tool"] == "scrcpy") run = r;
                return !run.is_null();
            },
            std::chrono::seconds(10)))
            << "the installed scrcpy did not run";
        return run;
    }

    tests::AdbServerSocket adb;
    const std::string asset = releasetest::asset_for("5.0.1");
    const std::string archive = releasetest::release_archive(dir.path() / "scratch", "5.0.1");
};

TEST_F(InstallRun, TheBestFitReleaseIsDownloadedVerifiedInstalledAndRunsAsASession) {
    const std::string route = publish("5.0.1", archive);
    tests::LogMark mark;
    auto reply = start();
    ASSERT_TRUE(reply) << dump(reply);
    EXPECT_EQ(reply->dump(), ordered_json({{"status", "done"},
                                           {"version", "5.0.1"},
                                           {"asset", asset},
                                           {"channelUrl", server.url(route)},
                                           {"verified", true},
                                           {"channelView", {{"kind", "official"}}},
                                           {"unverifiedReasonMessage", nullptr},
                                           {"noteMessage", nullptr}})
                                 .dump());
    EXPECT_EQ(server.hits("/api/latest"), 0u) << "the best-fit version needs no lookup";

    // Events: the asset, the attempt, each whole percent once, verify, then the install step's.
    const auto events = progress();
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[0].dump(), event("download", 0, asset, nullptr));
    EXPECT_EQ(events[1].dump(), announcement(1, 1, {{"kind", "official"}}));
    const auto bytes = download_progress();
    ASSERT_GT(bytes.size(), 5u) << "the archive arrives in many chunks";
    int last = -1;
    for (const auto& e : bytes) {
        EXPECT_EQ(e["total"], archive.size());
        EXPECT_EQ(e["percent"], e["done"].get<std::uint64_t>() * 100 / archive.size());
        EXPECT_GT(e["percent"].get<int>(), last) << "each percent once";
        EXPECT_EQ(e["channelView"].dump(), official_view());
        last = e["percent"].get<int>();
    }
    EXPECT_EQ(bytes.back()["done"], archive.size());
    EXPECT_EQ(last, 100);
    const auto verify = std::find_if(events.begin(), events.end(),
                                     [](const auto& e) { return e["phase"] == "verify"; });
    ASSERT_NE(verify, events.end());
    EXPECT_EQ(verify - events.begin(), static_cast<std::ptrdiff_t>(2 + bytes.size()));
    EXPECT_EQ(verify->dump(), event("verify", 100, asset, {{"kind", "official"}}));
    EXPECT_EQ((verify + 1)->at("phase"), "extract");
    EXPECT_EQ(events.back()["phase"], "done");

    // The folder is ready, nothing is left beside it, the handle is gone.
    EXPECT_EQ((*download::cmd_get_env_status(f.handle))["ready"], true);
    EXPECT_EQ(tests::mode_of(scrcpy_dir / "scrcpy") & 0100, 0100u);
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_EQ(f.handle.state()->install_ctl.copy(), nullptr);
    EXPECT_FALSE(f.handle.state()->pending_install.copy());

    const auto lines = releasetest::env_lines(mark);
    for (const auto& want : {
             fmt::format("[INFO] 开始获取运行环境：目标 v5.0.1（{}，可用通道 1 条）", asset),
             fmt::format("[INFO] {} 校验通过（通道 GitHub 直连）", asset),
         })
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    EXPECT_EQ(lines.back(), "[INFO] 运行环境安装完成：v5.0.1（通道 GitHub 直连，已通过官方校验）");

    // The program that came out of the archive is what a session runs.
    const auto run = run_installed_scrcpy();
    ASSERT_FALSE(run.is_null());
    EXPECT_EQ(run["argv"][0], "-s");
    EXPECT_EQ(run["argv"][1], "SER1");
    EXPECT_EQ(run["argv"][2], "--max-size=1024");
    EXPECT_EQ(fs::canonical(run["cwd"].get<std::string>()), fs::canonical(scrcpy_dir));
    EXPECT_EQ(run["env"]["ADB"], (scrcpy_dir / "adb").string());
}

TEST_F(InstallRun, WithoutAContentLengthNoDownloadProgressIsSent) {
    tests::HttpRoute r;
    r.body = archive;
    r.no_length = true;
    server.route("/dl/v5.0.1/" + asset, r);
    server.text("/dl/v5.0.1/SHA256SUMS.txt", releasetest::digest_of(archive) + "  " + asset);
    auto reply = start("bestFit");
    ASSERT_TRUE(reply) << dump(reply);
    const auto events = progress();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[1].dump(), announcement(1, 1, {{"kind", "official"}}));
    EXPECT_EQ(events[2]["phase"], "verify");
}

TEST_F(InstallRun, LatestIsLookedUpThroughAProxyWhenTheDirectRouteIsDown) {
    tests::LoopbackListener dead(false);
    const std::string upstream = fmt::format("http://127.0.0.1:{}", dead.port);
    tests::ScopedEnv ep{download::kReleaseEndpointVar, (upstream + "/api/latest").c_str()};
    tests::ScopedEnv dl{download::kDownloadBaseVar, (upstream + "/dl").c_str()};
    const std::string a33 = releasetest::asset_for("3.3");
    publish("3.3", releasetest::release_archive(dir.path() / "scratch", "3.3"));
    server.text("/api/latest",
                releasetest::release_json("v3.3", {a33}, {upstream + "/dl/v3.3/" + a33}));
    server.proxy_prefix("/gh");
    set_proxies({server.url("/gh") + "/"});
    const std::string proxy = server.url("/gh");

    tests::LogMark mark;
    auto reply = start("latest");
    ASSERT_TRUE(reply) << dump(reply);
    EXPECT_EQ((*reply)["version"], "3.3");
    EXPECT_EQ((*reply)["channelUrl"], proxy + "/" + upstream + "/dl/v3.3/" + a33);
    EXPECT_EQ((*reply)["channelView"], proxy_view(proxy));
    EXPECT_EQ((*reply)["noteMessage"], nullptr);

    // The lookup tries both; the download starts at the proxy, and the direct route, down for
    // the rest of the run, is not tried again.
    const auto events = progress();
    ASSERT_GE(events.size(), 4u);
    std::vector<std::string> first;
    for (std::size_t i = 0; i < 4; ++i) first.push_back(events[i].dump());
    EXPECT_EQ(first,
              (std::vector<std::string>{
                  announcement(1, 2, {{"kind", "official"}}), announcement(2, 2, proxy_view(proxy)),
                  event("download", 0, a33, nullptr), announcement(1, 1, proxy_view(proxy))}));
    std::vector<std::string> paths;
    for (const auto& s : server.requests()) paths.push_back(s.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/gh/" + upstream + "/api/latest",
                                               "/gh/" + upstream + "/dl/v3.3/" + a33,
                                               "/gh/" + upstream + "/dl/v3.3/SHA256SUMS.txt"}))
        << "the sums file comes through the channel that delivered the archive";
    EXPECT_EQ(releasetest::env_lines(mark).back(),
              "[INFO] 运行环境安装完成：v3.3（通道 代理 " + proxy + "，已通过官方校验）");
    const auto memory = f.handle.state()->channel_memory.copy();
    EXPECT_TRUE(memory.failed.empty() && memory.skipped.empty()) << "a success forgets failures";
}

TEST_F(InstallRun, TheChannelThatAnsweredTheLookupDownloadsFirst) {
    tests::HttpServer mirror;
    mirror.proxy_prefix("/gh");
    server.status("/api/latest", 500);  // not the channel's fault: it stays usable
    mirror.text("/api/latest", releasetest::release_json("v5.0.1", {asset}));
    publish("5.0.1", archive);
    publish("5.0.1", archive, &mirror);
    set_proxies({mirror.url("/gh")});
    auto reply = start("latest");
    ASSERT_TRUE(reply) << dump(reply);
    EXPECT_EQ((*reply)["channelView"], proxy_view(mirror.url("/gh")));
    EXPECT_EQ(announcements(),
              (std::vector<std::string>{announcement(1, 2, {{"kind", "official"}}),
                                        announcement(2, 2, proxy_view(mirror.url("/gh"))),
                                        announcement(1, 2, proxy_view(mirror.url("/gh")))}));
    EXPECT_EQ(server.hits("/dl/v5.0.1/" + asset), 0u);
}

TEST_F(InstallRun, ALatestReleaseThatCannotBeLearnedFallsBackToTheBestFitVersion) {
    publish("5.0.1", archive);
    struct Case {
        const char* name;
        std::optional<std::string> body;  // none: 404
        std::string cause;
    };
    for (const auto& c : std::vector<Case>{
             {"every_channel_fails", std::nullopt,
              fmt::format("全部下载通道均失败（GitHub 直连：HTTP 404（资产不存在））。{}", kHint)},
             {"no_asset_for_this_platform",
              releasetest::release_json("v9.0", {"scrcpy-win64-v9.0.zip"}),
              "官方发布 v9.0 中没有本平台的发布包（应为 "
              "scrcpy-linux-x86_64-v9.0.tar.gz），未开始下载。"},
         }) {
        if (c.body)
            server.text("/api/latest", *c.body);
        else
            server.status("/api/latest", 404);
        tests::LogMark mark;
        auto reply = start("latest");
        ASSERT_TRUE(reply) << c.name << ": " << dump(reply);
        EXPECT_EQ((*reply)["version"], "5.0.1") << c.name;
        EXPECT_EQ((*reply)["noteMessage"].dump(),
                  R"({"code":"install.fallbackToBestFit","params":{"version":"5.0.1"}})")
            << c.name;
        const auto lines = releasetest::env_lines(mark);
        const auto note = fmt::format(
            "[WARN] 下载目标回退：无法查询官方最新版本（{}），本次改为下载最佳适配版本 v5.0.1。",
            c.cause);
        EXPECT_NE(std::find(lines.begin(), lines.end(), note), lines.end()) << c.name;
    }
}

TEST_F(InstallRun, AnUnreachableDirectRouteMovesTheDownloadToTheProxyRoute) {
    tests::LoopbackListener dead(false);
    const std::string upstream = fmt::format("http://127.0.0.1:{}/dl", dead.port);
    tests::ScopedEnv dl{download::kDownloadBaseVar, upstream.c_str()};
    publish("5.0.1", archive);
    server.proxy_prefix("/mirror");
    set_proxies({server.url("/mirror")});
    tests::LogMark mark;
    auto reply = start();
    ASSERT_TRUE(reply) << dump(reply);
    EXPECT_EQ((*reply)["channelView"], proxy_view(server.url("/mirror")));
    EXPECT_EQ(announcements(),
              (std::vector<std::string>{announcement(1, 2, {{"kind", "official"}}),
                                        announcement(2, 2, proxy_view(server.url("/mirror")))}));
    const auto lines = releasetest::env_lines(mark);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[WARN] 通道「GitHub 直连」失败：无法建立连接（本次运行内不再尝试该通道）"),
              lines.end());
    EXPECT_EQ(tests::slurp(scrcpy_dir / "scrcpy"),
              tests::slurp(fs::path(PW_SOURCE_DIR) / "tests/fixtures/bin/adb"));
}

TEST_F(InstallRun, TheSumsFileDecidesAndOnlyAVerifiedArchiveReachesTheFolder) {
    const std::string folder = "/dl/v5.0.1/";
    const std::string good = releasetest::digest_of(archive);
    const std::string wrong = releasetest::digest_of("something else");
    const std::string both_missing =
        "无法获取官方校验值（官方校验值文件不可获取（SHA256SUMS.txt：HTTP 404（资产不存在）；"
        "SHA256SUMS：HTTP 404（资产不存在）））";
    struct Case {
        const char* name;
        std::optional<std::string> txt;    // SHA256SUMS.txt; none: 404
        std::optional<std::string> plain;  // SHA256SUMS; none: 404
        const char* status;                // "done", "needsConfirmation" or "failed"
        std::string text;                  // the reason, or the failure
    };
    const std::vector<Case> cases{
        {"the_txt_file", good + "  " + asset + "\n", std::nullopt, "done", ""},
        {"the_second_name", std::nullopt, good + " *" + asset + "\n", "done", ""},
        {"neither_file", std::nullopt, std::nullopt, "needsConfirmation", both_missing},
        {"no_line_for_the_asset", good + "  scrcpy-win64-v5.0.1.zip\n", std::nullopt,
         "needsConfirmation", fmt::format("官方 SHA256SUMS.txt 中缺少 {} 的条目", asset)},
        {"a_wrong_digest", wrong + "  " + asset + "\n", good + "  " + asset + "\n", "failed",
         fmt::format("{} 校验不通过，已放弃本次安装：期望 {}，实际 {}。{}", asset, wrong, good,
                     kHint)},
    };
    server.file(folder + asset, archive);
    for (const auto& c : cases) {
        for (const auto& [name, body] :
             {std::pair{"SHA256SUMS.txt", c.txt}, {"SHA256SUMS", c.plain}}) {
            if (body)
                server.text(folder + name, *body);
            else
                server.status(folder + name, 404);
        }
        fs::remove_all(scrcpy_dir);
        old_install();
        const auto before = tests::snapshot(scrcpy_dir);
        tests::LogMark mark;
        auto reply = start();
        const auto lines = releasetest::env_lines(mark);

        if (std::string_view(c.status) == "done") {
            ASSERT_TRUE(reply) << c.name << ": " << dump(reply);
            EXPECT_EQ((*reply)["verified"], true) << c.name;
            EXPECT_FALSE(fs::exists(scrcpy_dir / "bin" / "old-only")) << c.name;
            continue;
        }
        // The old folder is as it was, whatever happened to the download.
        EXPECT_EQ(tests::snapshot(scrcpy_dir), before) << c.name;
        const auto pending = f.handle.state()->pending_install.copy();
        if (std::string_view(c.status) == "failed") {
            EXPECT_EQ(dump(reply),
                      ordered_json({{"code", "install.failed"}, {"detail", c.text}}).dump())
                << c.name;
            EXPECT_FALSE(pending) << c.name;
            EXPECT_TRUE(staging_folders().empty()) << c.name;
            EXPECT_NE(
                std::find(lines.begin(), lines.end(),
                          fmt::format("[ERROR] {} 校验不通过（期望 {}，实际 {}），已放弃本次安装",
                                      asset, wrong, good)),
                lines.end())
                << c.name;
            EXPECT_EQ(lines.back(), "[ERROR] 运行环境获取失败：" + c.text) << c.name;
            continue;
        }
        ASSERT_TRUE(reply) << c.name << ": " << dump(reply);
        EXPECT_EQ(reply->dump(),
                  ordered_json({{"status", "needsConfirmation"},
                                {"version", "5.0.1"},
                                {"asset", asset},
                                {"channelUrl", server.url(folder + asset)},
                                {"verified", false},
                                {"channelView", {{"kind", "official"}}},
                                {"unverifiedReasonMessage",
                                 {{"code", "install.unverified"}, {"detail", c.text}}},
                                {"noteMessage", nullptr}})
                      .dump())
            << c.name;
        EXPECT_EQ(lines.back(),
                  fmt::format("[WARN] {} 未经校验（{}），等待用户确认后继续", asset, c.text))
            << c.name;
        ASSERT_TRUE(pending) << c.name;
        EXPECT_EQ(pending->reason, c.text);
        EXPECT_EQ(tests::slurp(pending->archive), archive) << "the archive waits in its staging";
        EXPECT_EQ(staging_folders().size(), 1u) << c.name;
        EXPECT_EQ(f.handle.state()->install_ctl.copy(), nullptr);
        // Cancelling drops the waiting download with its folder.
        EXPECT_EQ(dump(download::cmd_cancel_scrcpy_install(f.handle)), "null");
        EXPECT_FALSE(f.handle.state()->pending_install.copy()) << c.name;
        EXPECT_TRUE(staging_folders().empty()) << c.name;
    }
}

TEST_F(InstallRun, AnUnverifiedDownloadIsInstalledOnlyWhenTheUserConfirms) {
    publish("5.0.1", archive);
    server.status("/dl/v5.0.1/SHA256SUMS.txt", 404);
    old_install();
    auto reply = start();
    ASSERT_TRUE(reply) << dump(reply);
    ASSERT_EQ((*reply)["status"], "needsConfirmation");
    EXPECT_EQ(tests::slurp(scrcpy_dir / "scrcpy"), "old scrcpy");

    tests::LogMark mark;
    auto confirmed = download::cmd_confirm_scrcpy_install(f.handle);
    ASSERT_TRUE(confirmed) << dump(confirmed);
    EXPECT_EQ((*confirmed)["status"], "done");
    EXPECT_EQ((*confirmed)["verified"], false);
    EXPECT_EQ((*confirmed)["unverifiedReasonMessage"]["code"], "install.unverified");
    EXPECT_EQ((*confirmed)["channelUrl"], (*reply)["channelUrl"]);
    EXPECT_EQ(releasetest::env_lines(mark).back(),
              "[INFO] 用户确认后继续安装完成：v5.0.1（未经校验（用户已确认））");
    EXPECT_EQ((*download::cmd_get_env_status(f.handle))["ready"], true);
    EXPECT_FALSE(fs::exists(scrcpy_dir / "bin" / "old-only"));
    EXPECT_TRUE(staging_folders().empty());
}

TEST_F(InstallRun, TheGatesRefuseBeforeAnythingChanges) {
    struct Case {
        const char* name;
        std::function<void(tests::Fixture&, const fs::path&)> arrange;
        std::function<std::string(const fs::path&)> detail;
    };
    const std::vector<Case> cases{
        {"a_running_session",
         [](tests::Fixture& fx, const fs::path&) {
             for (const char* id : {"a#1@1", "a#2@2"}) {  // two sessions of one device count once
                 session::SessionRecord r;
                 r.device_id = "a";
                 r.id = id;
                 r.started_at = 1;
                 session::insert_record(*fx.handle.state(), r);
             }
         },
         [](const fs::path&) {
             return std::string("仍有 1 台设备的会话在运行，请先断开连接再重新下载。");
         }},
        {"a_custom_folder_holding_other_files",
         [](tests::Fixture& fx, const fs::path& at) {
             const auto custom = at / "tools";
             fs::create_directories(custom);
             tests::spit(custom / "notes.txt", "mine");
             fx.handle.state()->config.with(
                 [&](config::AppConfig& c) { c.scrcpyDir = custom.string(); });
         },
         [](const fs::path& at) {
             return fmt::format(
                 "目录 {} "
                 "内已有其它文件，为避免误删，本次未开始安装。请改选一个空目录，或先备份该目录。",
                 (at / "tools").string());
         }},
    };
    publish("5.0.1", archive);
    for (const auto& c : cases) {
        const fs::path at = dir.path() / c.name;
        auto fx = tests::make_fixture(at / "data");
        fx.handle.state()->config.with([](config::AppConfig& cfg) { cfg.channels.proxies = {}; });
        // An earlier run's download waits for confirmation.
        download::PendingInstall waiting;
        waiting.staging = at / ".staging-scrcpy-1-2";
        fs::create_directories(waiting.staging);
        fx.handle.state()->pending_install.with([&](auto& p) { p = waiting; });
        c.arrange(fx, at);

        tests::LogMark mark;
        auto reply = download::cmd_start_scrcpy_install(fx.handle, std::nullopt);
        EXPECT_EQ(dump(reply),
                  ordered_json({{"code", "install.failed"}, {"detail", c.detail(at)}}).dump())
            << c.name;
        EXPECT_TRUE(fx.shell->events_named("scrcpy-install-progress").empty()) << c.name;
        EXPECT_TRUE(releasetest::env_lines(mark).empty()) << c.name;
        EXPECT_TRUE(fx.handle.state()->pending_install.copy()) << c.name;
        EXPECT_TRUE(fs::is_directory(waiting.staging)) << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(InstallRun, WhileTheSumsFileIsFetchedOnlyACancelCounts) {
    struct Case {
        const char* name;
        bool cancel;
        const char* status;
    };
    for (const auto& c :
         std::vector<Case>{{"a_skip_is_consumed_and_changes_nothing", false, "done"},
                           {"a_cancel_ends_the_run", true, "canceled"}}) {
        tests::HttpServer release_server;  // its gate opens once per case
        tests::ScopedEnv dl{download::kDownloadBaseVar, release_server.url("/dl").c_str()};
        release_server.file("/dl/v5.0.1/" + asset, archive);
        tests::HttpRoute sums;
        sums.body = releasetest::digest_of(archive) + "  " + asset + "\n";
        sums.hang = true;
        release_server.route("/dl/v5.0.1/SHA256SUMS.txt", sums);

        auto running = std::async(std::launch::async, [this] { return start(); });
        OpenGateOnExit open_gate{release_server};
        ASSERT_TRUE(release_server.wait_for_hits("/dl/v5.0.1/SHA256SUMS.txt", 1)) << c.name;
        const auto ctl = f.handle.state()->install_ctl.copy();
        ASSERT_NE(ctl, nullptr);
        if (c.cancel) {
            EXPECT_EQ(dump(download::cmd_cancel_scrcpy_install(f.handle)), "null");
        } else {
            EXPECT_EQ(dump(download::cmd_switch_scrcpy_channel(f.handle)), "null");
            // The fetch takes the request in and goes on waiting for the file.
            ASSERT_TRUE(
                tests::eventually([&] { return ctl->peek() == download::InstallRequest::None; },
                                  std::chrono::seconds(10)))
                << c.name;
            release_server.release();
        }
        nettest::expect_prompt(running, release_server);
        auto reply = running.get();
        release_server.release();
        ASSERT_TRUE(reply) << c.name << ": " << dump(reply);
        EXPECT_EQ((*reply)["status"], c.status) << c.name;
        EXPECT_EQ((*reply)["verified"], !c.cancel) << c.name;
        EXPECT_TRUE(staging_folders().empty()) << c.name;
        EXPECT_FALSE(f.handle.state()->pending_install.copy()) << c.name;
    }
}

// A download that stalls on the direct route after some bytes, with a mirror behind a proxy
// prefix on a second server that serves the whole release.
class StalledRun : public InstallRun {
  protected:
    void SetUp() override {
        InstallRun::SetUp();
        server.stall("/dl/v5.0.1/" + asset, archive, kStallAt);
        mirror.proxy_prefix("/gh");
        publish("5.0.1", other, &mirror);
        set_proxies({mirror.url("/gh")});
        old_install();
    }
    void TearDown() override {
        server.release();
        InstallRun::TearDown();
    }
    std::future<app::CommandResult> start_stalled() {
        auto running = std::async(std::launch::async, [this] { return start(); });
        // Only a change of the whole percent is reported: wait for the percent of the stall point.
        const std::uint64_t percent = kStallAt * 100 / archive.size();
        const bool stalled = tests::eventually(
            [&] {
                const auto bytes = download_progress();
                return !bytes.empty() && bytes.back()["percent"].get<std::uint64_t>() >= percent;
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(stalled) << "the download did not get under way";
        EXPECT_TRUE(device::install_in_flight(f.handle));
        return running;
    }

    static constexpr std::size_t kStallAt = 96 * 1024;
    // The mirror's copy differs from the stalled one, so the installed folder shows its source.
    const std::string other = releasetest::release_archive(dir.path() / "mirror", "5.0.1", 200'000);
    tests::HttpServer mirror;
};

TEST_F(StalledRun, ASkipMovesTheDownloadToTheNextChannelAtOnce) {
    auto running = start_stalled();
    OpenGateOnExit open_gate{server};
    tests::LogMark mark;
    EXPECT_EQ(dump(download::cmd_switch_scrcpy_channel(f.handle)), "null");
    nettest::expect_prompt(running, server);
    auto reply = running.get();
    ASSERT_TRUE(reply) << dump(reply);
    EXPECT_EQ((*reply)["channelView"], proxy_view(mirror.url("/gh")));
    EXPECT_EQ((*reply)["verified"], true);
    const auto lines = releasetest::env_lines(mark);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[INFO] 用户请求切换下载通道");
    EXPECT_EQ(lines[1], "[INFO] 用户切换通道：跳过「GitHub 直连」（不计为失败）");
    EXPECT_EQ(lines[2], "[INFO] 尝试下载通道 2/2：代理 " + mirror.url("/gh"));
    EXPECT_FALSE(fs::exists(scrcpy_dir / "bin" / "old-only"));
    EXPECT_FALSE(device::install_in_flight(f.handle));
    // After a skip, a switch with no install running is refused.
    EXPECT_EQ(dump(download::cmd_switch_scrcpy_channel(f.handle)),
              R"({"code":"install.noInstall"})");
}

TEST_F(StalledRun, ACancelEndsTheRunAndLeavesTheOldFolder) {
    const auto before = tests::snapshot(scrcpy_dir);
    auto running = start_stalled();
    OpenGateOnExit open_gate{server};
    tests::LogMark mark;
    EXPECT_EQ(dump(download::cmd_cancel_scrcpy_install(f.handle)), "null");
    nettest::expect_prompt(running, server);
    auto reply = running.get();
    ASSERT_TRUE(reply) << dump(reply);
    EXPECT_EQ(reply->dump(), ordered_json({{"status", "canceled"},
                                           {"version", ""},
                                           {"asset", ""},
                                           {"channelUrl", ""},
                                           {"verified", false},
                                           {"channelView", nullptr},
                                           {"unverifiedReasonMessage", nullptr},
                                           {"noteMessage", nullptr}})
                                 .dump());
    EXPECT_EQ(releasetest::env_lines(mark),
              (std::vector<std::string>{"[INFO] 用户请求取消本次获取",
                                        "[INFO] 本次获取已被用户取消（原运行环境未改动）"}));
    EXPECT_TRUE(mirror.requests().empty()) << "no other channel was tried";
    EXPECT_EQ(tests::snapshot(scrcpy_dir), before);
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_EQ(f.handle.state()->install_ctl.copy(), nullptr);
    EXPECT_FALSE(device::install_in_flight(f.handle));
}

}  // namespace
