// controller_screenshot through take_screenshot: the fake adb scripted per test answers the
// capture, session records sit in AppState.sessions, the recording shell gives the Pictures
// folder and keeps the "controller-notice" events. The time-out, the size cap and the clock are
// the command's own options, so a hanging adb is cut in a few seconds and two shots land
// in the same second on purpose.
#include "context/handle.hpp"
#include "session/controller/screenshot.hpp"
#include "session/registry.hpp"
#include "support/fake_shell.hpp"
#include "support/handle_fixture.hpp"
#include "support/proc_stat.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const logger::LocalDateTime kAt{logger::Date{2024, 3, 5}, 7, 8, 9, 250};
constexpr const char* kStamp = "20240305070809";

const std::vector<std::string> kCaptureArgs = {"-s", "SER1", "exec-out", "screencap", "-p"};

// A PNG signature followed by bytes that a text path would mangle: NUL, CR LF, a lone LF, bytes
// that are not UTF-8.
const std::string kPngHex =
    "89504e470d0a1a0a"
    "00ff0d0a0a80fe1a00c3";

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Whether a process of the group `group` still runs (a zombie waiting for its reaper has ended).
bool group_alive(int group) {
    return tests::live_in_group(group) > 0;
}

// A shell whose path service can be told to fail.
class PathShell : public tests::FakeShell {
  public:
    using FakeShell::FakeShell;
    bool pictures_fail = false;
    bool home_fail = false;
    std::expected<fs::path, std::string> pictures_dir() override {
        if (pictures_fail) return std::unexpected(std::string("no pictures folder here"));
        return FakeShell::pictures_dir();
    }
    std::expected<fs::path, std::string> home_dir() override {
        if (home_fail) return std::unexpected(std::string("no home folder here"));
        return FakeShell::home_dir();
    }
};

class Screenshots : public ::testing::Test {
  protected:
    void SetUp() override {
        scrcpy_dir = temp.path() / "scrcpy";
        fs::create_directories(scrcpy_dir);
        tests::install_fake_tools(scrcpy_dir);
        shell = std::make_shared<PathShell>(temp.path() / "data");
        handle = app::AppHandle(shell);
        auto cfg = config::AppConfig::fresh();
        cfg.scrcpyDir = scrcpy_dir.string();
        state = std::make_shared<app::AppState>(cfg);
        handle.register_state(state);
        add_session("s1", "d1", "SER1");
    }

    session::SessionRecord add_session(const std::string& id, const std::string& device_id,
                                       const std::string& connection_id,
                                       std::vector<std::string> args = {}) {
        session::SessionRecord r;
        r.id = id;
        r.device_id = device_id;
        r.alias = device_id;
        r.connection_id = connection_id;
        r.args = std::move(args);
        r.started_at = 1;
        r.pid = 100;
        session::insert_record(*state, r);
        return r;
    }
    // The capture of SER1 answers with `rule`.
    void capture_answers(json rule) {
        rule["args"] = kCaptureArgs;
        tests::write_fake_scenario(scrcpy_dir, {{"adb", json::array({rule})}});
    }
    app::CommandResult shoot(std::chrono::milliseconds timeout = 10s,
                             std::size_t max_bytes = controller::kCaptureMaxBytes) {
        controller::ScreenshotOptions o;
        o.limits.timeout = timeout;
        o.limits.max_bytes = max_bytes;
        o.clock = [] { return kAt; };
        return controller::take_screenshot(handle, "s1", o);
    }
    fs::path folder() const { return temp.path() / "data" / "Pictures" / "Panelwright"; }
    // The names in the screenshot folder (hidden ones included); empty when it does not exist.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder(), ec))
            names.insert(e.path().filename().string());
        return names;
    }
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (const auto& e : shell->events_named("controller-notice"))
            out.push_back(e.ordered.dump());
        return out;
    }
    std::vector<json> adb_runs() {
        std::vector<json> out;
        for (auto& r : tests::fake_tool_runs(scrcpy_dir))
            if (r["tool"] == "adb") out.push_back(std::move(r));
        return out;
    }
    static std::string failed(const std::string& detail) {
        return json{{"code", "controller.screenshotFailed"}, {"detail", detail}}.dump();
    }
    static std::string dump(const app::CommandResult& r) {
        return r ? r->dump() : r.error().dump();
    }

    tests::TempDir temp{"shot"};
    fs::path scrcpy_dir;
    std::shared_ptr<PathShell> shell;
    app::AppHandle handle;
    std::shared_ptr<app::AppState> state;
};

// ---- the pieces ----

TEST(ScreenshotPieces, StampAndNames) {
    const logger::LocalDateTime early{logger::Date{987, 1, 2}, 3, 4, 5, 999};
    EXPECT_EQ(controller::screenshot_stamp(early), "09870102030405");
    EXPECT_EQ(controller::screenshot_stamp(
                  logger::LocalDateTime{logger::Date{2024, 12, 31}, 23, 59, 59, 0}),
              "20241231235959");
    EXPECT_EQ(controller::screenshot_name(kStamp, 0), "20240305070809.png");
    EXPECT_EQ(controller::screenshot_name(kStamp, 1), "20240305070809-1.png");
    EXPECT_EQ(controller::screenshot_name(kStamp, 12), "20240305070809-12.png");
    EXPECT_EQ(controller::screenshot_temp_name(kStamp, 4321, 0), ".20240305070809-4321-0.tmp");
}

TEST(ScreenshotPieces, PngSignature) {
    const std::string sig = from_hex("89504e470d0a1a0a");
    const std::vector<std::pair<std::string, bool>> cases = {
        {sig, true},
        {sig + "IHDR", true},
        {sig.substr(0, 7), false},
        {"", false},
        {"error: device offline\n", false},
        {from_hex("89504e470a1a0a0d"), false},  // line ends turned around by a text path
        {from_hex("88504e470d0a1a0a"), false},
        {" " + sig, false},
    };
    for (const auto& [bytes, png] : cases) EXPECT_EQ(controller::is_png(bytes), png) << json(bytes);
}

TEST(ScreenshotPieces, ExitDetail) {
    EXPECT_EQ(controller::exit_detail(1), "adb 退出码 Some(1)");
    EXPECT_EQ(controller::exit_detail(255), "adb 退出码 Some(255)");
    EXPECT_EQ(controller::exit_detail(std::nullopt), "adb 退出码 None");
}

TEST(ScreenshotPieces, FolderFromPicturesElseHome) {
    tests::TempDir temp("shot-dir");
    PathShell shell(temp.path());
    EXPECT_EQ(controller::screenshot_dir(shell), temp.path() / "Pictures" / "Panelwright");
    shell.pictures_fail = true;
    EXPECT_EQ(controller::screenshot_dir(shell), temp.path() / "home" / "Pictures" / "Panelwright");
    shell.home_fail = true;
    EXPECT_EQ(controller::screenshot_dir(shell).error(), "no home folder here");
}

TEST(ScreenshotPieces, MoveNeverReplacesAnExistingName) {
    tests::TempDir temp("shot-move");
    const auto from = temp / "from", to = temp / "to";
    tests::spit(from, "new");
    tests::spit(to, "old");
    auto refused = controller::move_without_replacing(from, to);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), EEXIST);
    EXPECT_EQ(tests::slurp(to), "old");
    EXPECT_EQ(tests::slurp(from), "new");

    // A dangling link is a name too.
    fs::remove(to);
    fs::create_symlink(temp / "nowhere", to);
    EXPECT_EQ(controller::move_without_replacing(from, to).error(), EEXIST);
    EXPECT_FALSE(fs::exists(temp / "nowhere"));

    fs::remove(to);
    ASSERT_TRUE(controller::move_without_replacing(from, to));
    EXPECT_EQ(tests::slurp(to), "new");
    EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
}

// ---- the command ----

TEST_F(Screenshots, APictureLandsWithItsExactBytesAndTheReplyAndNoticeNameIt) {
    // Larger than a pipe buffer many times over, with every byte value.
    std::string png = from_hex(kPngHex);
    std::mt19937 rng(7);
    while (png.size() < (std::size_t{1} << 20) + 3) png.push_back(static_cast<char>(rng()));
    tests::spit(temp / "screen.png", png);
    capture_answers({{"stdout_file", (temp / "screen.png").string()}});

    auto reply = shoot();
    ASSERT_TRUE(reply) << reply.error().dump();
    const fs::path saved = folder() / "20240305070809.png";
    EXPECT_EQ(reply->dump(), json({{"path", saved.string()}}).dump());
    EXPECT_TRUE(tests::slurp(saved) == png) << "the bytes differ";
    EXPECT_EQ(notices(), std::vector<std::string>{json({{"code", "controller.screenshotSaved"},
                                                        {"params", {{"path", saved.string()}}}})
                                                      .dump()});
    EXPECT_EQ(listing(), std::set<std::string>{"20240305070809.png"}) << "no temporary file left";

    auto runs = adb_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["argv"], kCaptureArgs);
    EXPECT_EQ(runs[0]["stdio"][0]["path"], "/dev/null");
}

TEST_F(Screenshots, ShotsInOneSecondTakeTheNextFreeName) {
    capture_answers({{"stdout_hex", kPngHex}});
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        auto reply = shoot();
        ASSERT_TRUE(reply) << reply.error().dump();
        paths.push_back((*reply)["path"]);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{(folder() / "20240305070809.png").string(),
                                               (folder() / "20240305070809-1.png").string(),
                                               (folder() / "20240305070809-2.png").string()}));
    for (const auto& p : paths) EXPECT_EQ(tests::slurp(p), from_hex(kPngHex));
    EXPECT_EQ(listing().size(), 3u);
}

TEST_F(Screenshots, AnExistingFileIsNeverOverwritten) {
    capture_answers({{"stdout_hex", kPngHex}});
    fs::create_directories(folder());
    tests::spit(folder() / "20240305070809.png", "an older picture");
    // A dangling link counts as taken, and nothing is written through it.
    fs::create_symlink(temp / "elsewhere.png", folder() / "20240305070809-1.png");

    auto reply = shoot();
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ((*reply)["path"], (folder() / "20240305070809-2.png").string());
    EXPECT_EQ(tests::slurp(folder() / "20240305070809.png"), "an older picture");
    EXPECT_FALSE(fs::exists(temp / "elsewhere.png"));
    EXPECT_EQ(tests::slurp(folder() / "20240305070809-2.png"), from_hex(kPngHex));
}

TEST_F(Screenshots, ShotsAtTheSameTimeGetDifferentNames) {
    capture_answers({{"stdout_hex", kPngHex}});
    std::vector<std::future<app::CommandResult>> shots;
    for (int i = 0; i < 4; ++i)
        shots.push_back(std::async(std::launch::async, [&] { return shoot(); }));
    std::set<std::string> paths;
    for (auto& s : shots) {
        auto reply = s.get();
        ASSERT_TRUE(reply) << reply.error().dump();
        paths.insert((*reply)["path"].get<std::string>());
    }
    std::set<std::string> expected;
    for (unsigned n = 0; n < 4; ++n)
        expected.insert((folder() / controller::screenshot_name(kStamp, n)).string());
    EXPECT_EQ(paths, expected);
    for (const auto& p : paths) EXPECT_EQ(tests::slurp(p), from_hex(kPngHex));
    EXPECT_EQ(listing().size(), 4u) << "no temporary file left";
}

TEST_F(Screenshots, OutputThatIsNoPngIsRefusedAndAnnounced) {
    for (const json& rule : {json{{"stdout", "error: closed\n"}}, json::object(),
                             json{{"stdout_hex", "89504e470d0a1a"}}}) {
        SCOPED_TRACE(rule.dump());
        shell->clear_records();
        capture_answers(rule);
        auto reply = shoot();
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().dump(), failed("adb 返回的内容不是 PNG 图片"));
        EXPECT_EQ(notices(), std::vector<std::string>{failed("adb 返回的内容不是 PNG 图片")});
        EXPECT_TRUE(listing().empty());
    }
}

TEST_F(Screenshots, AFailedCaptureGivesItsDetailAndNoNotice) {
    struct Case {
        const char* name;
        json rule;
        std::string detail;
    };
    const Case cases[] = {
        {"trimmed error output",
         {{"stderr", "\n  error: device 'SER1' not found \n"}, {"exit", 1}},
         "error: device 'SER1' not found"},
        {"error output wins over a picture",
         {{"stdout_hex", kPngHex}, {"stderr", "error: closed"}, {"exit", 1}},
         "error: closed"},
        {"exit code only", {{"exit", 3}}, "adb 退出码 Some(3)"},
        {"blank error output", {{"stderr", " \t\n"}, {"exit", 2}}, "adb 退出码 Some(2)"},
        {"killed by a signal", {{"stdout_hex", kPngHex}, {"signal", SIGKILL}}, "adb 退出码 None"},
        {"a signal after error output", {{"stderr", "boom\n"}, {"signal", SIGTERM}}, "boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture_answers(c.rule);
        auto reply = shoot();
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().dump(), failed(c.detail));
        EXPECT_TRUE(notices().empty());
        EXPECT_TRUE(listing().empty());
    }
}

TEST_F(Screenshots, AnAdbThatCannotStartGivesTheSystemsText) {
    fs::remove(scrcpy_dir / "adb");
    auto reply = shoot();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().dump(), failed(std::strerror(ENOENT)));
    EXPECT_TRUE(notices().empty());
}

TEST_F(Screenshots, AHangingAdbIsCutAtTheTimeOutWithEverythingItStarted) {
    // The holder is a grandchild in adb's process group that keeps both pipes open.
    // The time-out leaves the fake room to start and log its run even on a loaded machine.
    capture_answers({{"holder", 60}, {"sleep", 60}});
    auto reply = shoot(2500ms);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().dump(), failed("adb 截屏超时（超过 2500 毫秒），已终止"));
    EXPECT_TRUE(listing().empty());

    auto runs = adb_runs();
    ASSERT_EQ(runs.size(), 1u);
    const int group = runs[0]["pid"];
    // adb itself was reaped by the capture: it is no child of this process any more.
    const pid_t waited = ::waitpid(group, nullptr, WNOHANG);
    const int wait_errno = errno;
    EXPECT_EQ(waited, -1);
    EXPECT_EQ(wait_errno, ECHILD);
    // Every other member of the group ends too.
    EXPECT_TRUE(tests::eventually([&] { return !group_alive(group); }, 10s));
}

TEST_F(Screenshots, AServerAdbLeftHoldingItsOutputDoesNotHoldUpThePicture) {
    // The holder stands for an adb server started by the capture: adb has ended, its output is
    // complete, the pipes stay open.
    capture_answers({{"stdout_hex", kPngHex}, {"holder", 60}});
    auto reply = shoot(60s);
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ(tests::slurp((*reply)["path"].get<std::string>()), from_hex(kPngHex));
    const int group = adb_runs().at(0)["pid"];
    EXPECT_TRUE(group_alive(group)) << "the reply waited for the holder, or killed it";
    // While the holder lives the group does, so its id cannot have gone to anyone else.
    if (group_alive(group)) ::killpg(group, SIGKILL);
}

TEST_F(Screenshots, OutputBeyondTheCapIsRefusedAndAdbKilled) {
    // Without the kill the run would last a minute and end as a time-out instead.
    capture_answers({{"stdout_hex", kPngHex}, {"stdout_bytes", 5000}, {"sleep", 60}});
    auto reply = shoot(60s, 1000);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().dump(), failed("adb 输出超过 1000 字节，已终止截屏"));
    EXPECT_TRUE(listing().empty());
    EXPECT_TRUE(notices().empty());

    // Exactly at the cap is still a picture.
    const std::string png = from_hex(kPngHex);
    capture_answers({{"stdout_hex", kPngHex}});
    auto at_cap = shoot(10s, png.size());
    ASSERT_TRUE(at_cap) << at_cap.error().dump();
    EXPECT_EQ(tests::slurp((*at_cap)["path"].get<std::string>()), png);
}

TEST_F(Screenshots, NoApplicationStateIsLockedWhileTheCaptureRuns) {
    capture_answers({{"sleep", 60}});
    auto shot = std::async(std::launch::async, [&] { return shoot(60s); });
    ASSERT_TRUE(tests::eventually([&] { return adb_runs().size() == 1; }, 10s));
    {
        auto config = state->config.lock();
        auto sessions = state->sessions.lock();
        auto controller = state->controller.lock();
        EXPECT_EQ(shot.wait_for(0s), std::future_status::timeout)
            << "the locks were only free once the capture had ended";
    }
    // adb is the capture's own child and not reaped before it ends, so its pid is still its own.
    ::kill(adb_runs()[0]["pid"].get<int>(), SIGKILL);
    auto reply = shot.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().dump(), failed("adb 退出码 None"));
}

TEST_F(Screenshots, SessionsThatCannotBeShotAreRefusedBeforeAnyCapture) {
    add_session("ended", "d2", "SER2");
    {
        auto rec = session::find_record(*state, "ended");
        std::lock_guard lk(rec->exit_code->mu);
        rec->exit_code->code = 0;
    }
    add_session("virtual", "d3", "SER3", {"--new-display=1920x1080"});
    capture_answers({{"stdout_hex", kPngHex}});
    const std::pair<const char*, const char*> cases[] = {
        {"ghost", R"({"code":"controller.sessionNotFound"})"},
        {"ended", R"({"code":"controller.sessionNotRunning"})"},
        {"virtual", R"({"code":"controller.virtualUnsupported"})"},
    };
    for (const auto& [id, error] : cases) {
        controller::ScreenshotOptions o;
        o.clock = [] { return kAt; };
        auto reply = controller::take_screenshot(handle, id, o);
        ASSERT_FALSE(reply) << id;
        EXPECT_EQ(reply.error().dump(), error) << id;
    }
    EXPECT_TRUE(adb_runs().empty());
    EXPECT_TRUE(notices().empty());
}

TEST_F(Screenshots, WithoutPicturesOrHomeFolderNothingIsCaptured) {
    shell->pictures_fail = true;
    shell->home_fail = true;
    capture_answers({{"stdout_hex", kPngHex}});
    auto reply = shoot();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().dump(), failed("no home folder here"));
    EXPECT_TRUE(adb_runs().empty());

    // Without a Pictures folder the picture goes under the home folder.
    shell->home_fail = false;
    auto home = shoot();
    ASSERT_TRUE(home) << home.error().dump();
    EXPECT_EQ((*home)["path"],
              (temp.path() / "data" / "home" / "Pictures" / "Panelwright" / "20240305070809.png")
                  .string());
}

TEST_F(Screenshots, SaveFailuresLeaveNothingBehind) {
    capture_answers({{"stdout_hex", kPngHex}});

    // The folder's name is taken by a file.
    fs::create_directories(folder().parent_path());
    tests::spit(folder(), "not a folder");
    auto blocked = shoot();
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().dump().find(R"({"code":"controller.screenshotFailed","detail":")"),
              0u)
        << blocked.error().dump();
    EXPECT_NE(blocked.error().dump(), failed("")) << "the detail names the cause";
    EXPECT_EQ(tests::slurp(folder()), "not a folder");
    EXPECT_TRUE(notices().empty());

    // The temporary file cannot be made: a folder of its name is in the way (root can write
    // anywhere, so a permission would not do).
    fs::remove(folder());
    fs::create_directories(folder());
    const auto seq = controller::SCREENSHOT_SEQ.load();
    fs::create_directory(folder() / controller::screenshot_temp_name(kStamp, ::getpid(), seq));
    auto unwritable = shoot();
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().dump(), failed(std::strerror(EEXIST)));
    EXPECT_EQ(listing(),
              std::set<std::string>{controller::screenshot_temp_name(kStamp, ::getpid(), seq)})
        << "no picture and no temporary file of the save";
    EXPECT_TRUE(notices().empty());
}

}  // namespace
