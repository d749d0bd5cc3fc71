// Applying a downloaded application update: the hand-over of disk images and Debian packages,
// the swap of the program file with its checks and roll-backs, the relaunch and the exit.
#include "install/app_update/apply.hpp"

#include "context/data_root.hpp"
#include "install/app_update/app_update.hpp"
#include "install/commands.hpp"
#include "install/verified_download.hpp"
#include "runtime/child_process.hpp"
#include "support/fake_opener.hpp"
#include "support/handle_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app_update {
// Internal linkage: another test file of this program may print the type too.
[[maybe_unused]] static void PrintTo(const AppUpdateError& e, std::ostream* os) {
    *os << "{" << e.kind << ", " << e.message << "}";
}
}  // namespace app_update

namespace fs = std::filesystem;
using app_update::ApplySeams;
using app_update::ApplyStep;
using app_update::AppUpdateError;
using app_update::PackageKind;
using app_update::PendingAppUpdate;

namespace {

constexpr const char* kOld = "the old program\n";
constexpr const char* kNew = "the new program, 2.9.1\n";
constexpr unsigned kOldMode = 0700;  // not 0755, so a stray chmod of the old file shows

struct SpawnCall {
    fs::path program;
    std::vector<std::string> args;
    // Seen when the call was made.
    std::string content;
    unsigned mode = 0;
    bool config_saved = false;
    bool session_reaped = false;
};

// The relaunch spawner of the tests: records each call and answers as scripted.
struct Spawns {
    std::mutex mu;
    std::vector<SpawnCall> calls;
    std::optional<std::string> fail;
};

AppUpdateError error_of(const app::CommandResult& r) {
    EXPECT_FALSE(r.has_value());
    if (r) return {};
    return std::get<AppUpdateError>(r.error().value());
}

std::string os_text(int err) {
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

std::shared_ptr<runtime::ChildProcess> sleeper() {
    runtime::SpawnOptions o;
    o.program = "sleep";
    o.args = {"30"};
    auto c = runtime::ChildProcess::spawn(o);
    EXPECT_TRUE(c.has_value());
    return std::make_shared<runtime::ChildProcess>(std::move(*c));
}

class ApplyUpdate : public tests::FakeOpener {
  protected:
    void SetUp() override {
        tests::FakeOpener::SetUp();
        f = tests::make_fixture(tmp.path() / "data");
        fs::create_directories(app_dir);
        program = app_dir / "Panelwright-x86_64.AppImage";
        tests::spit(program, kOld);
        ::chmod(program.c_str(), kOldMode);
        appimage.emplace("APPIMAGE", program.c_str());
        install_seams(program);

        // A running mirroring session, whose child the swap must stop.
        session.id = "d1#1@1";
        session.device_id = "d1";
        session.child->process = sleeper();
        session.pid = static_cast<std::uint32_t>(session.child->process->pid());
        f.handle.state()->sessions.with([&](auto& m) { m[session.id] = session; });
        f.handle.state()->config.with([](config::AppConfig& c) { c.scrcpyDir = "/opt/marker"; });
    }
    void TearDown() override {
        app_update::apply_seams().reset();
        if (auto& child = session.child->process; child && !child->reaped()) {
            child->kill(SIGKILL);
            child->wait();
        }
        tests::FakeOpener::TearDown();
    }

    // The seams with the recording spawner; `own` is the program path the seam reports.
    void install_seams(std::optional<fs::path> own,
                       std::function<std::optional<int>(ApplyStep)> fault = {}) {
        ApplySeams s;
        s.spawn_relaunch =
            [this](const fs::path& p,
                   const std::vector<std::string>& args) -> std::expected<void, std::string> {
            SpawnCall call{p,
                           args,
                           tests::slurp(p),
                           tests::mode_of(p),
                           fs::exists(config_file()),
                           session.child->process->reaped()};
            std::lock_guard lk(spawns.mu);
            spawns.calls.push_back(std::move(call));
            if (spawns.fail) return std::unexpected(*spawns.fail);
            return {};
        };
        s.program_path = [own]() -> std::expected<fs::path, std::string> {
            if (!own) return std::unexpected(std::string("No such file or directory (os error 2)"));
            return *own;
        };
        s.fault = [this, fault = std::move(fault)](ApplyStep step) -> std::optional<int> {
            {
                std::lock_guard lk(spawns.mu);
                steps.push_back(step);
            }
            return fault ? fault(step) : std::nullopt;
        };
        app_update::apply_seams().set(std::move(s));
    }

    fs::path config_file() { return tmp.path() / "data" / "Panelwright2" / "config.json"; }

    // A verified package in the program's folder, pending.
    PendingAppUpdate make_pending(PackageKind kind, std::string asset, std::string content = kNew) {
        const auto path =
            app_dir / fmt::format(".pw2-app-update-2.9.1-{}-1700000000000.{}", ::getpid(),
                                  kind == PackageKind::Exe ? "exe" : "pkg");
        tests::spit(path, content);
        ::chmod(path.c_str(), 0600);
        auto digest = download::sha256_file(path);
        EXPECT_TRUE(digest.has_value());
        PendingAppUpdate p{path, "2.9.1", std::move(asset), kind, digest.value_or("")};
        f.handle.state()->pending_app_update.with([&](auto& slot) { slot = p; });
        return p;
    }
    std::optional<PendingAppUpdate> pending() {
        return f.handle.state()->pending_app_update.copy();
    }
    std::vector<SpawnCall> spawn_calls() {
        std::lock_guard lk(spawns.mu);
        return spawns.calls;
    }
    // The file steps taken since the last call, in order.
    std::vector<ApplyStep> take_steps() {
        std::lock_guard lk(spawns.mu);
        return std::exchange(steps, {});
    }
    std::string backup_prefix() {
        return fmt::format("{}2.9.1-{}-", app_update::kBackupPrefix, ::getpid());
    }
    std::optional<fs::path> backup_file() {
        for (const auto& name : names_in(app_dir))
            if (name.starts_with(backup_prefix())) return app_dir / name;
        return std::nullopt;
    }

    // The old program is there as it was, and nothing the swap made is left but what `extra`
    // names.
    void expect_old_program_untouched(std::set<std::string> extra = {}) {
        EXPECT_EQ(tests::slurp(program), kOld);
        EXPECT_EQ(tests::mode_of(program), kOldMode);
        extra.insert(program.filename().string());
        EXPECT_EQ(names_in(app_dir), extra);
        EXPECT_FALSE(f.shell->exit_code().has_value());
    }

  public:  // the case tables' set-up steps reach these
    tests::TempDir tmp{"apply"};
    tests::Fixture f;
    fs::path app_dir = tmp.path() / "apps";
    fs::path program;
    std::optional<tests::ScopedEnv> appimage;
    session::SessionRecord session;
    Spawns spawns;
    std::vector<ApplyStep> steps;  // guarded by spawns.mu
};

}  // namespace

TEST_F(ApplyUpdate, WithoutAPendingPackageNothingHappens) {
    const auto r = app_update::cmd_apply_app_update(f.handle);
    EXPECT_EQ(error_of(r), AppUpdateError::download("没有已下载的更新包，请重新检查更新"));
    expect_old_program_untouched();
    EXPECT_TRUE(spawn_calls().empty());

    auto bare = tests::make_fixture(tmp.path() / "bare", /*with_state=*/false);
    EXPECT_EQ(error_of(app_update::cmd_apply_app_update(bare.handle)),
              AppUpdateError::download("没有已下载的更新包，请重新检查更新"));
}

TEST_F(ApplyUpdate, DiskImagesAndDebianPackagesGoToTheSystemAndStayPendingWhenThatFails) {
    struct Case {
        PackageKind kind;
        const char* asset;
        const char* done;
        const char* failed;
    };
    const Case cases[] = {
        {PackageKind::Dmg, "Panelwright_2.9.1_aarch64.dmg", "已把 {} 交给系统（Finder）打开",
         "无法交给系统打开：{}"},
        {PackageKind::Deb, "Panelwright_2.9.1_amd64.deb", "已把 {} 交给系统安装器",
         "无法交给系统安装器：{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asset);
        fs::remove(record);
        auto p = make_pending(c.kind, c.asset);
        const auto missing = app_dir / "gone.pkg";
        p.path = missing;  // the opener fails for a path that is not there
        f.handle.state()->pending_app_update.with([&](auto& slot) { slot = p; });

        const auto failed = app_update::cmd_apply_app_update(f.handle);
        const auto handler = fmt::format(
            "系统未能交给默认处理器（Launcher \"{}\" \"{}\" failed with exit status: 4）",
            script.string(), missing.string());
        EXPECT_EQ(error_of(failed),
                  AppUpdateError::write(fmt::format(fmt::runtime(c.failed), handler)));
        EXPECT_EQ(pending(), p) << "the package is pending again";

        // The user tries again once the file is there: the same package is handed over.
        tests::spit(missing, kNew);
        tests::LogMark mark;
        const auto done = app_update::cmd_apply_app_update(f.handle);
        ASSERT_TRUE(done.has_value()) << done.error().dump();
        EXPECT_TRUE(done->is_null());
        EXPECT_EQ(recorded(), (std::vector<std::string>{missing.string(), missing.string()}));
        EXPECT_EQ(mark.since(),
                  (std::vector<std::string>{fmt::format(
                      "[INFO] [app-update] {}", fmt::format(fmt::runtime(c.done), c.asset))}));
        EXPECT_FALSE(pending().has_value());
        EXPECT_EQ(tests::slurp(missing), kNew) << "the handler's file stays for it";
        fs::remove(missing);
        fs::remove(p.path.parent_path() /
                   fmt::format(".pw2-app-update-2.9.1-{}-1700000000000.pkg", ::getpid()));
    }
    expect_old_program_untouched();
    EXPECT_TRUE(spawn_calls().empty());
    EXPECT_FALSE(session.child->process->reaped()) << "a hand-over stops no session";
}

TEST_F(ApplyUpdate, AnAppImageIsSwappedInAndRelaunchedThenTheProgramExits) {
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "one exchange" : "a file system without exchange: two renames");
        if (!exchange)
            install_seams(program, [](ApplyStep s) -> std::optional<int> {
                if (s == ApplyStep::Exchange) return EINVAL;
                return std::nullopt;
            });
        tests::spit(program, kOld);
        ::chmod(program.c_str(), kOldMode);
        const auto p = make_pending(PackageKind::AppImage, "Panelwright_2.9.1_x86_64.AppImage");

        take_steps();
        tests::LogMark mark;
        const auto r = app_update::cmd_apply_app_update(f.handle);
        ASSERT_TRUE(r.has_value()) << r.error().dump();
        EXPECT_TRUE(r->is_null());
        EXPECT_EQ(take_steps(),
                  exchange ? (std::vector<ApplyStep>{ApplyStep::Permissions, ApplyStep::Exchange,
                                                     ApplyStep::ToBackup})
                           : (std::vector<ApplyStep>{ApplyStep::Permissions, ApplyStep::Exchange,
                                                     ApplyStep::MoveAside, ApplyStep::MoveIn}))
            << "the package is executable before the old program moves";

        const auto calls = spawn_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].program, program);
        EXPECT_EQ(calls[0].args,
                  (std::vector<std::string>{"--relaunch-after", std::to_string(::getpid())}));
        EXPECT_EQ(calls[0].content, kNew) << "the new program is in place when it starts";
        EXPECT_EQ(calls[0].mode, 0755u);
        EXPECT_TRUE(calls[0].config_saved) << "the configuration is saved before the relaunch";
        EXPECT_TRUE(calls[0].session_reaped) << "sessions are stopped before the relaunch";

        EXPECT_EQ(tests::slurp(program), kNew);
        EXPECT_EQ(tests::mode_of(program), 0755u);
        const auto backup = backup_file();
        ASSERT_TRUE(backup.has_value());
        EXPECT_EQ(tests::slurp(*backup), kOld);
        EXPECT_EQ(names_in(app_dir), (std::set<std::string>{program.filename().string(),
                                                            backup->filename().string()}));
        EXPECT_FALSE(fs::exists(p.path));
        EXPECT_FALSE(pending().has_value());

        EXPECT_EQ(f.shell->exit_code(), 0);
        EXPECT_EQ(f.shell->calls().back(), "request_exit 0");
        std::ifstream saved(config_file());
        EXPECT_EQ(nlohmann::json::parse(saved)["scrcpyDir"], "/opt/marker");
        EXPECT_EQ(mark.since(),
                  (std::vector<std::string>{fmt::format("[INFO] [app-update] 已替换为 v2.9.1 "
                                                        "并启动新进程（{}，等待旧实例退出）",
                                                        program.string())}));

        // Ready for the second round.
        fs::remove(*backup);
        fs::remove(config_file());
        {
            std::lock_guard lk(spawns.mu);
            spawns.calls.clear();
        }
        session.child->process = sleeper();
        session.exit_code->code.reset();
        f.shell->clear_records();
    }
}

TEST_F(ApplyUpdate, AFailedConfigurationSaveIsLoggedAndTheUpdateGoesOn) {
    make_pending(PackageKind::AppImage, "Panelwright_2.9.1_x86_64.AppImage");
    f.shell->set_data_dir(std::nullopt);
    tests::LogMark mark;
    const auto r = app_update::cmd_apply_app_update(f.handle);
    ASSERT_TRUE(r.has_value()) << r.error().dump();
    auto why = config::save_config_to_disk(f.handle, config::AppConfig::fresh());
    ASSERT_FALSE(why.has_value());
    const auto lines = mark.since();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("[WARN] [app-update] 重启更新前保存配置失败：{}", why.error())),
              lines.end());
    EXPECT_EQ(spawn_calls().size(), 1u);
    EXPECT_EQ(tests::slurp(program), kNew);
    EXPECT_EQ(f.shell->exit_code(), 0);
}

// Every failure leaves the running program's file as it was, content and mode, and consumes the
// package: a second apply has nothing to apply.
TEST_F(ApplyUpdate, EveryFailureLeavesTheRunningProgramAsItWas) {
    enum class Package { Stays, Deleted };
    struct Case {
        const char* name;
        std::function<void(ApplyUpdate&, PendingAppUpdate&)> arrange;
        std::function<std::optional<int>(ApplyStep)> fault;
        AppUpdateError error;
        Package package;
        bool relaunch_tried = false;  // then the sessions are stopped and the configuration saved
    };
    auto fail_at = [](std::vector<std::pair<ApplyStep, int>> steps) {
        return [steps](ApplyStep s) -> std::optional<int> {
            for (auto [step, err] : steps)
                if (step == s) return err;
            return std::nullopt;
        };
    };
    const auto verify = AppUpdateError::download("更新包校验未通过，请重试");
    const std::vector<Case> cases{
        {"digest_mismatch",
         [](ApplyUpdate&, PendingAppUpdate& p) { tests::spit(p.path, "tampered"); },
         {},
         verify,
         Package::Deleted},
        {"no_recorded_digest",
         [](ApplyUpdate&, PendingAppUpdate& p) { p.sha256.clear(); },
         {},
         verify,
         Package::Deleted},
        {"package_gone",
         [](ApplyUpdate&, PendingAppUpdate& p) { fs::remove(p.path); },
         {},
         verify,
         Package::Deleted},
        {"package_is_a_link",
         [](ApplyUpdate& t, PendingAppUpdate& p) {
             const auto real = t.tmp.path() / "elsewhere.AppImage";
             fs::rename(p.path, real);
             fs::create_symlink(real, p.path);
         },
         {},
         verify,
         Package::Deleted},
        {"permissions_refused",
         {},
         fail_at({{ApplyStep::Permissions, EPERM}}),
         AppUpdateError::write("无法赋予新版本执行权限：" + os_text(EPERM)),
         Package::Deleted},
        {"exchange_refused",
         {},
         fail_at({{ApplyStep::Exchange, EACCES}}),
         AppUpdateError::write("无法替换正在运行的程序：" + os_text(EACCES)),
         Package::Stays},
        {"move_aside_refused",
         {},
         fail_at({{ApplyStep::Exchange, EINVAL}, {ApplyStep::MoveAside, EACCES}}),
         AppUpdateError::write("无法替换正在运行的程序：" + os_text(EACCES)),
         Package::Stays},
        {"move_in_refused",
         {},
         fail_at({{ApplyStep::Exchange, EOPNOTSUPP}, {ApplyStep::MoveIn, EXDEV}}),
         AppUpdateError::write("无法写入新版本程序：" + os_text(EXDEV)),
         Package::Stays},
        {"appimage_unset",
         [](ApplyUpdate& t, PendingAppUpdate&) { t.appimage.emplace("APPIMAGE", nullptr); },
         {},
         AppUpdateError::write("无法定位当前 AppImage"),
         Package::Stays},
        {"appimage_without_folder",
         [](ApplyUpdate& t, PendingAppUpdate&) {
             t.appimage.reset();
             t.appimage.emplace("APPIMAGE", "Panelwright-x86_64.AppImage");
         },
         {},
         AppUpdateError::write("无法定位程序所在目录"),
         Package::Stays},
        {"relaunch_failed_after_an_exchange",
         [](ApplyUpdate& t, PendingAppUpdate&) { t.spawns.fail = "no exec: boom"; },
         {},
         AppUpdateError::write("新版本启动失败：no exec: boom"),
         Package::Deleted,
         true},
        {"relaunch_failed_with_the_old_file_under_the_package_name",
         [](ApplyUpdate& t, PendingAppUpdate&) { t.spawns.fail = "no exec: boom"; },
         fail_at({{ApplyStep::ToBackup, EACCES}}),
         AppUpdateError::write("新版本启动失败：no exec: boom"), Package::Deleted, true},
        {"relaunch_failed_after_two_renames",
         [](ApplyUpdate& t, PendingAppUpdate&) { t.spawns.fail = "no exec: boom"; },
         fail_at({{ApplyStep::Exchange, ENOSYS}}),
         AppUpdateError::write("新版本启动失败：no exec: boom"), Package::Deleted, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install_seams(program, c.fault);
        spawns.fail.reset();
        auto p = make_pending(PackageKind::AppImage, "Panelwright_2.9.1_x86_64.AppImage");
        if (c.arrange) c.arrange(*this, p);
        f.handle.state()->pending_app_update.with([&](auto& slot) { slot = p; });

        EXPECT_EQ(error_of(app_update::cmd_apply_app_update(f.handle)), c.error);
        std::set<std::string> left;
        if (c.package == Package::Stays) left.insert(p.path.filename().string());
        expect_old_program_untouched(left);
        EXPECT_EQ(spawn_calls().size(), c.relaunch_tried ? 1u : 0u);
        EXPECT_EQ(session.child->process->reaped(), c.relaunch_tried);
        EXPECT_EQ(fs::exists(config_file()), c.relaunch_tried);
        EXPECT_EQ(error_of(app_update::cmd_apply_app_update(f.handle)),
                  AppUpdateError::download("没有已下载的更新包，请重新检查更新"))
            << "the failed apply consumed the package";

        // Ready for the next case.
        fs::remove(p.path);
        fs::remove(config_file());
        {
            std::lock_guard lk(spawns.mu);
            spawns.calls.clear();
        }
        if (session.child->process->reaped()) session.child->process = sleeper();
        appimage.reset();
        appimage.emplace("APPIMAGE", program.c_str());
    }
    EXPECT_TRUE(fs::exists(tmp.path() / "elsewhere.AppImage")) << "a link's target is not deleted";
}

TEST_F(ApplyUpdate, AnUnwritableFolderLeavesTheRunningProgramAsItWas) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    const auto p = make_pending(PackageKind::AppImage, "Panelwright_2.9.1_x86_64.AppImage");
    ::chmod(app_dir.c_str(), 0555);
    const auto r = app_update::cmd_apply_app_update(f.handle);
    ::chmod(app_dir.c_str(), 0755);
    EXPECT_EQ(error_of(r), AppUpdateError::write("无法替换正在运行的程序：" + os_text(EACCES)));
    expect_old_program_untouched({p.path.filename().string()});
    EXPECT_TRUE(spawn_calls().empty());
}

TEST_F(ApplyUpdate, AWindowsProgramNamedLikeAPackageTakesTheNewPackagesName) {
    const auto old_exe = app_dir / "Panelwright_2.9.0_windows_x64.exe";
    const auto new_exe = app_dir / "Panelwright_2.9.1_windows_x64.exe";
    // The failing round first: the fake shell keeps the exit code it was asked for.
    for (const bool relaunches : {false, true}) {
        SCOPED_TRACE(relaunches ? "relaunched" : "the relaunch fails");
        tests::spit(old_exe, kOld);
        ::chmod(old_exe.c_str(), kOldMode);
        install_seams(old_exe);
        {
            std::lock_guard lk(spawns.mu);
            spawns.calls.clear();
            if (relaunches)
                spawns.fail.reset();
            else
                spawns.fail = "boom";
        }
        if (session.child->process->reaped()) session.child->process = sleeper();
        const auto p = make_pending(PackageKind::Exe, new_exe.filename().string());

        tests::LogMark mark;
        const auto r = app_update::cmd_apply_app_update(f.handle);
        EXPECT_EQ(take_steps(), (std::vector<ApplyStep>{ApplyStep::Permissions,
                                                        ApplyStep::MoveAside, ApplyStep::MoveIn}))
            << "a new name cannot be exchanged into";
        const auto lines = mark.since();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(),
                  fmt::format("[INFO] [app-update] 更新后将程序文件名改为 {}（原 {}）",
                              new_exe.string(), old_exe.string()));
        const auto calls = spawn_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].program, new_exe);
        EXPECT_EQ(calls[0].content, kNew);

        if (relaunches) {
            ASSERT_TRUE(r.has_value()) << r.error().dump();
            EXPECT_EQ(tests::slurp(new_exe), kNew);
            EXPECT_EQ(tests::mode_of(new_exe), 0755u);
            EXPECT_FALSE(fs::exists(old_exe));
            const auto backup = backup_file();
            ASSERT_TRUE(backup.has_value());
            EXPECT_EQ(tests::slurp(*backup), kOld);
            EXPECT_EQ(names_in(app_dir), (std::set<std::string>{program.filename().string(),
                                                                new_exe.filename().string(),
                                                                backup->filename().string()}));
            EXPECT_EQ(f.shell->exit_code(), 0);
        } else {
            EXPECT_EQ(error_of(r), AppUpdateError::write("新版本启动失败：boom"));
            EXPECT_EQ(tests::slurp(old_exe), kOld);
            EXPECT_EQ(tests::mode_of(old_exe), kOldMode);
            EXPECT_EQ(names_in(app_dir), (std::set<std::string>{program.filename().string(),
                                                                old_exe.filename().string()}));
            EXPECT_FALSE(f.shell->exit_code().has_value());
        }
    }
}

TEST_F(ApplyUpdate, AWindowsProgramWithItsOwnNameKeepsIt) {
    const auto exe = app_dir / "Panelwright_2.9.0_windows_x64_setup.exe";
    tests::spit(exe, kOld);
    install_seams(exe);
    make_pending(PackageKind::Exe, "Panelwright_2.9.1_windows_x64.exe");
    tests::LogMark mark;
    const auto r = app_update::cmd_apply_app_update(f.handle);
    ASSERT_TRUE(r.has_value()) << r.error().dump();
    EXPECT_EQ(tests::slurp(exe), kNew);
    EXPECT_FALSE(fs::exists(app_dir / "Panelwright_2.9.1_windows_x64.exe"));
    ASSERT_EQ(spawn_calls().size(), 1u);
    EXPECT_EQ(spawn_calls()[0].program, exe);
    EXPECT_EQ(mark.since().size(), 1u) << "no rename is announced";
}

TEST_F(ApplyUpdate, AWindowsProgramThatCannotBeFoundIsNotReplaced) {
    install_seams(std::nullopt);
    const auto p = make_pending(PackageKind::Exe, "Panelwright_2.9.1_windows_x64.exe");
    EXPECT_EQ(error_of(app_update::cmd_apply_app_update(f.handle)),
              AppUpdateError::write("无法定位当前程序：No such file or directory (os error 2)"));
    expect_old_program_untouched({p.path.filename().string()});
    EXPECT_FALSE(pending().has_value());
}

TEST(AppUpdateNames, NamedTargetFollowsThePackageNames) {
    struct Case {
        const char* current;
        const char* asset;
        std::optional<const char*> expected;
    };
    const Case cases[] = {
        {"Panelwright_2.9.0_windows_x64.exe", "Panelwright_2.9.1_windows_x64.exe",
         "Panelwright_2.9.1_windows_x64.exe"},
        {"Panelwright_2.9.0_arm64.exe", "Panelwright_2.9.1_windows_arm64.exe",
         "Panelwright_2.9.1_windows_arm64.exe"},
        {"Panelwright_2.9.0.exe", "Panelwright_2.9.1_windows_x64.exe",
         "Panelwright_2.9.1_windows_x64.exe"},
        {"Panelwright2_2.9.exe", "Panelwright2_2.10_x64.exe", "Panelwright2_2.10_x64.exe"},
        {"Panelwright_2..9.exe", "Panelwright_2.9.1_x64.exe", std::nullopt},
        {"Panelwright_.exe", "Panelwright_2.9.1_x64.exe", std::nullopt},
        {"Panelwright_2.9.0_windows_x64_setup.exe", "Panelwright_2.9.1_windows_x64.exe",
         std::nullopt},
        {"Panelwright_2.9a_x64.exe", "Panelwright_2.9.1_x64.exe", std::nullopt},
        {"Panelwright_2.9.0_x86.exe", "Panelwright_2.9.1_x64.exe", std::nullopt},
        {"Panelwright_2.9.0_linux_x64.exe", "Panelwright_2.9.1_x64.exe", std::nullopt},
        {"Panelwright_2.9.0_windows.exe", "Panelwright_2.9.1_x64.exe", std::nullopt},
        {"Panelwright3_2.9.0.exe", "Panelwright_2.9.1_x64.exe", std::nullopt},
        {"Panelwright_2.9.0_x64.EXE", "Panelwright_2.9.1_x64.exe", std::nullopt},
        {"Panelwright_2.9.0_x64", "Panelwright_2.9.1_x64.exe", std::nullopt},
        {"panelwright.exe", "Panelwright_2.9.1_x64.exe", std::nullopt},
        {"Panelwright_2.9.1_x64.exe", "Panelwright_2.9.1_x64.exe", std::nullopt},  // same name
        {"Panelwright_2.9.0_x64.exe", "", std::nullopt},
        {"Panelwright_2.9.0_x64.exe", "sub/Panelwright_2.9.1_x64.exe", std::nullopt},
        {"Panelwright_2.9.0_x64.exe", "..\\Panelwright_2.9.1_x64.exe", std::nullopt},
        {"Panelwright_2.9.0_x64.exe", "..", std::nullopt},
        {"Panelwright_2.9.0_x64.exe", "Panelwright_\xff.exe", std::nullopt},
        {"Panelwright_2.9.\xff.exe", "Panelwright_2.9.1_x64.exe", std::nullopt},
    };
    const fs::path folder = "/opt/apps";
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} -> {}", c.current, c.asset));
        const auto got = app_update::named_target(folder / c.current, c.asset);
        if (c.expected) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, folder / *c.expected);
        } else {
            EXPECT_FALSE(got.has_value()) << got->string();
        }
    }
    for (const char* label : {"x64", "arm64"}) EXPECT_TRUE(app_update::is_windows_arch(label));
    for (const char* label : {"x86_64", "aarch64", "X64", "", "windows"})
        EXPECT_FALSE(app_update::is_windows_arch(label)) << label;
}

TEST(AppUpdateNames, TheBackupStaysInTheProgramsFolder) {
    EXPECT_EQ(app_update::backup_name("2.9.1", 4242, 1700000000123),
              ".pw2-app-update-backup-2.9.1-4242-1700000000123");
    const auto odd = app_update::backup_name("../../etc/x\\y 1", 7, 5);
    EXPECT_EQ(odd, ".pw2-app-update-backup-.._.._etc_x_y_1-7-5");
    EXPECT_EQ(fs::path("/opt/apps") / odd, fs::path("/opt/apps/" + odd));
    EXPECT_EQ((fs::path("/opt/apps") / odd).parent_path(), fs::path("/opt/apps"));
}

TEST(AppUpdateNames, RollbackPutsTheOldFileBack) {
    tests::TempDir dir("rollback");
    const auto target = dir / "prog", final_path = dir / "prog-new", backup = dir / ".backup";
    tests::spit(final_path, kNew);
    tests::spit(backup, kOld);
    app_update::rollback_swap(target, final_path, backup);
    EXPECT_EQ(tests::slurp(target), kOld);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"prog"}));
    app_update::rollback_swap(target, final_path, backup);  // nothing to undo: no harm
    EXPECT_EQ(tests::slurp(target), kOld);
}

// The production spawner starts the program with exactly the two arguments, in this process's
// working directory and environment, with its standard streams and no other descriptor, and
// returns without waiting for it.
TEST(RelaunchSpawner, StartsTheProgramDetachedWithOnlyItsStandardStreams) {
    tests::TempDir dir("relaunch");
    const auto script = dir / "new-program";
    const auto out = dir / "seen.txt";
    const auto go = dir / "go";
    constexpr int kLeakFd = 250;
    std::ofstream(script) << "#!/bin/sh\n"
                             "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
                             "leak=no; [ -e /proc/$$/fd/"
                          << kLeakFd
                          << " ] && leak=yes\n"
                             "i=0; while [ ! -e '"
                          << go.string()
                          << "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                             "{ for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done\n"
                             "  printf 'cwd:%s\\nenv:%s\\nleak:%s\\n' \"$(pwd)\" "
                             "\"$PW_RELAUNCH_PROBE\" \"$leak\"\n"
                             "  printf 'out:%s\\nerr:%s\\n' \"$o\" \"$e\"; } > '"
                          << out.string() << ".tmp'\nmv '" << out.string() << ".tmp' '"
                          << out.string() << "'\n";
    ::chmod(script.c_str(), 0755);
    tests::ScopedEnv probe("PW_RELAUNCH_PROBE", "inherited");
    // A descriptor without close-on-exec, as libraries of the program open them.
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, kLeakFd), kLeakFd);
    ::close(fd);

    const auto seams = app_update::apply_seams().defaults();
    const auto started = seams.spawn_relaunch(script, {"--relaunch-after", "4242"});
    ::close(kLeakFd);
    ASSERT_TRUE(started.has_value()) << started.error();
    // The child is still waiting for "go": the spawner did not wait for it.
    EXPECT_FALSE(fs::exists(out));
    tests::spit(go, "");
    ASSERT_TRUE(tests::eventually([&] { return fs::exists(out); }, std::chrono::seconds(20)));

    std::error_code ec;
    const auto own = [&](int n) {
        return fs::read_symlink(fmt::format("/proc/self/fd/{}", n), ec);
    };
    EXPECT_EQ(tests::slurp(out),
              fmt::format("arg:--relaunch-after\narg:4242\ncwd:{}\nenv:inherited\nleak:no\n"
                          "out:{}\nerr:{}\n",
                          fs::current_path().string(), own(1).string(), own(2).string()));

    const auto missing = seams.spawn_relaunch(dir / "absent", {"--relaunch-after", "1"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find((dir / "absent").string()), std::string::npos);
    EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);

    std::error_code self_ec;
    const auto self = seams.program_path();
    ASSERT_TRUE(self.has_value()) << self.error();
    EXPECT_EQ(*self, fs::read_symlink("/proc/self/exe", self_ec));
}
