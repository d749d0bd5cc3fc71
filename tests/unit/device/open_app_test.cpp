// open_app end to end through the command: the fake adb answering resolve-activity and am start,
// running sessions in AppState.sessions, and a scripted start_session behind the upcalls. The
// pieces the command is made of (the package check, the argument rules, the resolve and start
// output readers, the request reader) are checked on their own tables first.
#include "device/open_app.hpp"
#include "apps_fixture.hpp"
#include "device/commands.hpp"
#include "support/fake_sessions.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using apps_tests::AppsTest;
using apps_tests::usb;
using apps_tests::wifi;
using nlohmann::json;
using nlohmann::ordered_json;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

// ---- the package check ----

TEST(OpenAppPieces, ValidPackage) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"com.example.app", true},
        {"app", true},
        {"com.example_1.v2", true},
        {"com.2048.game", true},
        {"_x._y", true},
        {"", false},
        {".com.example", false},
        {"com.example.", false},
        {"com..example", false},
        {".", false},
        {"com.exa mple", false},
        {"com.example-app", false},
        {"com.example;reboot", false},
        {"com.example$(id)", false},
        {"com.example/.Main", false},
        {"com.exämple", false},
        {"com.example\n", false},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(apps::valid_package(name), valid) << name;
}

// ---- the argument rules ----

TEST(OpenAppPieces, WithStartAppReplacesEveryEarlierStartApp) {
    struct Case {
        Args in;
        Args out;
    };
    const Case cases[] = {
        {{}, {"--start-app=com.x"}},
        {{"-m", "1024"}, {"-m", "1024", "--start-app=com.x"}},
        {{"--start-app", "com.old", "-m", "1024"}, {"-m", "1024", "--start-app=com.x"}},
        {{"--start-app=+com.old", "--turn-screen-off"}, {"--turn-screen-off", "--start-app=com.x"}},
        // The element after a bare "--start-app" goes with it, whatever it is.
        {{"--start-app", "--no-audio", "-b", "8M"}, {"-b", "8M", "--start-app=com.x"}},
        {{"-b", "8M", "--start-app"}, {"-b", "8M", "--start-app=com.x"}},
        {{"--start-app=", "--start-app=a", "--start-app", "b"}, {"--start-app=com.x"}},
        // Only the flag itself: a longer option and a bare value stay.
        {{"--start-apps=1", "com.old"}, {"--start-apps=1", "com.old", "--start-app=com.x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(apps::with_start_app(c.in, "com.x"), c.out);
}

TEST(OpenAppPieces, WhichSessionsMirrorTheMainDisplay) {
    struct Case {
        Args args;
        bool main_mirror;
        bool main_display;
    };
    const Case cases[] = {
        {{}, true, true},
        {{"--max-size=1024", "--turn-screen-off"}, true, true},
        {{"--new-display"}, false, false},
        {{"--new-display=1920x1080/420"}, false, false},
        {{"--flex-display"}, false, false},
        {{"--flex-display=1"}, false, false},
        {{"--display-id=0"}, true, true},
        {{"--display-id", "-3"}, true, true},
        {{"--display-id=junk"}, true, true},
        {{"--display-id= 2"}, true, true},
        {{"--display-id"}, true, true},
        {{"--display-id=2"}, true, false},
        {{"--display-id", "2"}, true, false},
        {{"--video-source=camera"}, true, false},
        {{"--video-source", "camera"}, true, false},
        {{"--video-source=display"}, true, true},
        {{"--video-source=Camera"}, true, true},
        {{"--no-window"}, true, false},
        {{"--no-window-x"}, true, true},
        {{"--no-audio", "--no-window"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json(c.args).dump());
        EXPECT_EQ(apps::is_main_mirror(c.args), c.main_mirror);
        EXPECT_EQ(apps::mirrors_main_display(c.args), c.main_display);
    }
}

// ---- the resolve output ----

TEST(OpenAppPieces, LauncherComponentIsTheFirstComponentLine) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"com.example.app/.MainActivity\n", "com.example.app/.MainActivity"},
        {"com.example.app/com.example.app.MainActivity",
         "com.example.app/com.example.app.MainActivity"},
        {"  com.example.app/.Main$Launcher \r\n", "com.example.app/.Main$Launcher"},
        {"priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n"
         "com.example.app/.MainActivity\n",
         "com.example.app/.MainActivity"},
        // The package before "/" is not compared with the one asked for.
        {"com.vendor.launcher/.Alias\n", "com.vendor.launcher/.Alias"},
        {"No activity found\n", std::nullopt},
        {"", std::nullopt},
        {"com.example.app/\n", std::nullopt},
        {"/.MainActivity\n", std::nullopt},
        {"com.example.app/.Main Activity\n", std::nullopt},
        {"com.example.app/.Main;reboot\ncom.example.app/.Safe\n", "com.example.app/.Safe"},
        {"com.example.app/.Main/Inner\n", std::nullopt},
        {"com..example/.Main\n", std::nullopt},
    };
    for (const auto& [output, component] : cases)
        EXPECT_EQ(apps::launcher_component(output), component) << output;
}

// ---- the start output ----

TEST(OpenAppPieces, StartOutputFailsOnlyOnErrorAndExceptionLines) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Starting: Intent { cmp=com.example.app/.MainActivity }\n", false},
        {"Starting: Intent { cmp=com.example.errorlog/.MainActivity }\n", false},
        {"Starting: Intent { cmp=com.example.app/.ErrorActivity }\n", false},
        {"Starting: Intent { cmp=com.example.exceptions/.ExceptionViewer }\n", false},
        {"Starting: Intent { act=android.intent.action.MAIN cat=[android.intent.category.LAUNCHER] "
         "cmp=com.example.app/.Main }\n"
         "Warning: Activity not started, its current task has been brought to the front\n",
         false},
        {"", false},
        {"Starting: Intent { cmp=com.example.app/.MainActivity }\n"
         "Error type 3\n"
         "Error: Activity class {com.example.app/com.example.app.MainActivity} does not exist.\n",
         true},
        {"Error: Activity not started, unable to resolve Intent { cmp=com.example.app/.Main }\n",
         true},
        {"  error: device offline\n", true},
        {"ERROR: something\r\n", true},
        {"Exception occurred while executing 'start':\n"
         "java.lang.SecurityException: Permission Denial: starting Intent { "
         "cmp=com.example.app/.Hidden } from null (pid=1, uid=2000) not exported from uid 10123\n"
         "\tat com.android.server.wm.ActivityTaskSupervisor.checkStartAnyActivityPermission\n",
         true},
        {"Starting: Intent { cmp=com.example.app/.Main }\n"
         "java.lang.IllegalArgumentException: Unknown user 10\n",
         true},
        {"Security exception: Permission Denial\n", true},
    };
    for (const auto& [output, failed] : cases)
        EXPECT_EQ(apps::start_output_failed(output), failed) << output;
}

TEST(OpenAppPieces, StartCommandQuotesTheComponentForTheDeviceShell) {
    EXPECT_EQ(apps::shell_quote("com.example.app/.Main$Inner"), "'com.example.app/.Main$Inner'");
    EXPECT_EQ(apps::shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(apps::shell_quote(""), "''");
    EXPECT_EQ(apps::start_command("S1", std::nullopt, "com.x/.A$B"),
              (Args{"-s", "S1", "shell", "am", "start", "-n", "'com.x/.A$B'"}));
    EXPECT_EQ(apps::start_command("10.0.0.2:5555", 3, "com.x/.A"),
              (Args{"-s", "10.0.0.2:5555", "shell", "am", "start", "--display", "3", "-n",
                    "'com.x/.A'"}));
}

// ---- the command ----

constexpr const char* kPackage = "com.example.app";
constexpr const char* kSerial = "S1";

Args resolve_argv(const std::string& cid, const std::string& package) {
    return {"-s",      cid,
            "shell",   "cmd",
            "package", "resolve-activity",
            "--brief", "--components",
            "-a",      "android.intent.action.MAIN",
            "-c",      "android.intent.category.LAUNCHER",
            package};
}

json resolve_rule(const std::string& cid, const std::string& package, json answer) {
    answer["args"] = resolve_argv(cid, package);
    return answer;
}

json start_rule(const std::string& cid, json answer) {
    answer["args_prefix"] = {"-s", cid, "shell", "am", "start"};
    return answer;
}

// A running session of "dev-1" in `AppState.sessions`.
struct Sess {
    std::string cid;
    Args args;
};

struct OpenCase {
    std::string name;
    // Merged over {"deviceId": "dev-1", "packageName": kPackage, "mode": "main",
    // "args": ["--max-size=1024"]}.
    json request = json::object();
    std::vector<Sess> sessions = {};  // newest first
    json adb = json::array();         // the fake adb's rules
    bool remove_scrcpy = false;       // the scrcpy folder lacks scrcpy
    std::optional<ui_message::UserError> start_error = std::nullopt;

    // Expected: the rejection, else a reply.
    std::optional<ordered_json> error = std::nullopt;
    std::optional<Args> started = std::nullopt;  // the list handed to start_session
    std::vector<Args> adb_runs = {};             // argv of every adb run, in order
    Lines log = {};
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

ordered_json user_error(const std::string& code, std::optional<std::string> detail = std::nullopt) {
    ordered_json e;
    e["code"] = code;
    if (detail) e["detail"] = *detail;
    return e;
}

class OpenAppCommand : public AppsTest {
  protected:
    void SetUp() override {
        AppsTest::SetUp();
        handle_.set_upcalls(tests::fake_session_upcalls(starts_));
        set_devices({usb("dev-1", "书房手机", kSerial), wifi("dev-2", "平板", "10.0.0.2", 5555)});
    }

    void add_sessions(const std::vector<Sess>& newest_first) {
        std::uint64_t at = 1000;
        for (const auto& s : newest_first) {
            session::SessionRecord r;
            r.id = "dev-1#" + std::to_string(at);
            r.device_id = "dev-1";
            r.alias = "书房手机";
            r.connection_id = s.cid;
            r.args = s.args;
            r.started_at = at--;
            state_->sessions.lock()->emplace(r.id, r);
        }
    }

    app::CommandResult open(const json& request) { return device::cmd_open_app(handle_, request); }

    std::vector<Args> adb_argvs() {
        std::vector<Args> out;
        for (auto& r : runs_of("adb")) out.push_back(r["argv"].get<Args>());
        return out;
    }

    std::shared_ptr<tests::FakeStarts> starts_ = std::make_shared<tests::FakeStarts>();
};

class OpenAppOutcomes : public OpenAppCommand, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenAppOutcomes, FollowTheModeAndTheRunningSessions) {
    const auto& c = GetParam();
    add_sessions(c.sessions);
    write_scenario({{"adb", c.adb}});
    if (c.remove_scrcpy) fs::remove(scrcpy_dir_ / "scrcpy");
    if (c.start_error) starts_->answer(std::unexpected(*c.start_error));
    json request = {{"deviceId", "dev-1"},
                    {"packageName", kPackage},
                    {"mode", "main"},
                    {"args", {"--max-size=1024"}}};
    request.update(c.request);

    const auto r = open(request);

    const auto calls = starts_->calls();
    if (c.started) {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].device.id, "dev-1");
        EXPECT_EQ(calls[0].args, *c.started);
        EXPECT_TRUE(calls[0].allow_extra);
    } else {
        EXPECT_TRUE(calls.empty());
    }
    EXPECT_EQ(adb_argvs(), c.adb_runs);
    EXPECT_EQ(new_log_lines(), c.log);

    const auto changed = shell_->events_named("session-changed");
    if (c.error) {
        ASSERT_FALSE(r.has_value()) << r->dump();
        EXPECT_EQ(app::page_value(r.error()), *c.error);
        EXPECT_TRUE(changed.empty()) << "nothing is published on a failure";
        EXPECT_TRUE(shell_->events_named("device-status").empty());
        return;
    }
    ASSERT_TRUE(r.has_value()) << r.error().dump();
    EXPECT_EQ((*r)["startedWindow"], c.started.has_value());
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ((*r)["sessions"], changed[0].ordered);
    EXPECT_EQ(shell_->events_named("device-status").size(), 1u);
    EXPECT_EQ((*r)["warning"], nullptr);
    EXPECT_EQ((*r)["notice"], nullptr);
}

const std::string kStarting = "Starting: Intent { cmp=com.example.app/.MainActivity }\n";
const json kResolves =
    resolve_rule(kSerial, kPackage, {{"stdout", "com.example.app/.MainActivity\n"}});
const json kStarts = start_rule(kSerial, {{"stdout", kStarting}});
const Args kAmStart = {
    "-s", kSerial, "shell", "am", "start", "-n", "'com.example.app/.MainActivity'"};
const std::string kOpenedLine =
    "[INFO] [apps] 主屏窗口中打开「com.example.app」（设备「书房手机」，连接标识 S1）";

Args am_start_on(std::string display) {
    return {"-s",
            kSerial,
            "shell",
            "am",
            "start",
            "--display",
            std::move(display),
            "-n",
            "'com.example.app/.MainActivity'"};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenAppOutcomes,
    ::testing::Values(
        // --- before the mode ---
        OpenCase{.name = "package_is_trimmed",
                 .request = {{"packageName", " \tcom.example.app\u3000"}},
                 .started = Args{"--max-size=1024", "--start-app=com.example.app"}},
        OpenCase{.name = "bad_package",
                 .request = {{"packageName", "com..example"}},
                 .error = user_error("apps.packageInvalid")},
        OpenCase{.name = "blank_package",
                 .request = {{"packageName", "   "}},
                 .error = user_error("apps.packageInvalid")},
        OpenCase{.name = "package_with_shell_words",
                 .request = {{"packageName", "com.example.app;reboot"}},
                 .sessions = {{kSerial, {}}},
                 .adb = json::array({kResolves, kStarts}),
                 .error = user_error("apps.packageInvalid")},
        OpenCase{.name = "bad_package_is_refused_before_the_device_look_up",
                 .request = {{"deviceId", "nope"}, {"packageName", "com.example.app/x"}},
                 .error = user_error("apps.packageInvalid")},
        OpenCase{.name = "unknown_device",
                 .request = {{"deviceId", "nope"}},
                 .error = user_error("session.deviceNotFound")},
        OpenCase{.name = "mode_letter_case_counts",
                 .request = {{"mode", "Main"}},
                 .sessions = {{kSerial, {}}},
                 .adb = json::array({kResolves, kStarts}),
                 .error = user_error("apps.openFailed", "未知的打开方式：Main")},
        OpenCase{.name = "virtual_in_capitals_is_unknown",
                 .request = {{"mode", "VIRTUAL"}},
                 .error = user_error("apps.openFailed", "未知的打开方式：VIRTUAL")},
        OpenCase{.name = "empty_mode",
                 .request = {{"mode", ""}},
                 .error = user_error("apps.openFailed", "未知的打开方式：")},

        // --- main: a new window when no main mirror runs ---
        OpenCase{.name = "main_without_sessions_starts_a_window",
                 .request = {{"args", {"--start-app", "com.old", "-b", "8M", "--start-app=+x"}}},
                 .started = Args{"-b", "8M", "--start-app=com.example.app"}},
        OpenCase{
            .name = "main_with_only_virtual_display_sessions_starts_a_window",
            .sessions = {{kSerial, {"--new-display=1920x1080"}}, {kSerial, {"--flex-display"}}},
            .adb = json::array({kResolves, kStarts}),
            .started = Args{"--max-size=1024", "--start-app=com.example.app"}},
        OpenCase{.name = "main_start_failure_passes_through",
                 .start_error = ui_message::UserError::make("session.environmentNotReady")
                                    .with_detail("scrcpy"),
                 .error = user_error("session.environmentNotReady", "scrcpy"),
                 .started = Args{"--max-size=1024", "--start-app=com.example.app"}},

        // --- main: inside the running mirror ---
        OpenCase{.name = "main_mirror_resolves_and_starts",
                 .sessions = {{kSerial, {"--max-size=800"}}},
                 .adb = json::array({kResolves, kStarts}),
                 .adb_runs = {resolve_argv(kSerial, kPackage), kAmStart},
                 .log = {kOpenedLine}},
        OpenCase{.name = "first_main_mirror_newest_first",
                 .sessions = {{"V1", {"--new-display"}}, {kSerial, {}}, {"OLDER", {}}},
                 .adb = json::array({kResolves, kStarts}),
                 .adb_runs = {resolve_argv(kSerial, kPackage), kAmStart},
                 .log = {kOpenedLine}},
        OpenCase{.name = "display_2_joined",
                 .sessions = {{kSerial, {"--display-id=2"}}},
                 .adb = json::array({kResolves, kStarts}),
                 .adb_runs = {resolve_argv(kSerial, kPackage), am_start_on("2")},
                 .log = {kOpenedLine}},
        OpenCase{.name = "display_2_separate",
                 .sessions = {{kSerial, {"--display-id", "2"}}},
                 .adb = json::array({kResolves, kStarts}),
                 .adb_runs = {resolve_argv(kSerial, kPackage), am_start_on("2")},
                 .log = {kOpenedLine}},
        OpenCase{.name = "display_0_is_the_default",
                 .sessions = {{kSerial, {"--display-id=0"}}},
                 .adb = json::array({kResolves, kStarts}),
                 .adb_runs = {resolve_argv(kSerial, kPackage), kAmStart},
                 .log = {kOpenedLine}},
        OpenCase{.name = "negative_display_is_ignored",
                 .sessions = {{kSerial, {"--display-id", "-1"}}},
                 .adb = json::array({kResolves, kStarts}),
                 .adb_runs = {resolve_argv(kSerial, kPackage), kAmStart},
                 .log = {kOpenedLine}},
        OpenCase{.name = "junk_display_is_ignored",
                 .sessions = {{kSerial, {"--display-id=2x"}}},
                 .adb = json::array({kResolves, kStarts}),
                 .adb_runs = {resolve_argv(kSerial, kPackage), kAmStart},
                 .log = {kOpenedLine}},
        OpenCase{
            .name = "resolve_output_whose_first_line_is_a_message",
            .sessions = {{kSerial, {}}},
            .adb = json::array({resolve_rule(kSerial, kPackage,
                                             {{"stdout",
                                               "priority=0 preferredOrder=0 match=0x108000 "
                                               "specificIndex=-1 isDefault=true\n"
                                               "com.example.app/com.example.app.Main$Launcher\n"}}),
                                kStarts}),
            .adb_runs = {resolve_argv(kSerial, kPackage),
                         {"-s", kSerial, "shell", "am", "start", "-n",
                          "'com.example.app/com.example.app.Main$Launcher'"}},
            .log = {kOpenedLine}},
        OpenCase{.name = "errorlog_package_and_error_activity_open",
                 .request = {{"packageName", "com.example.errorlog"}},
                 .sessions = {{kSerial, {}}},
                 .adb = json::array(
                     {resolve_rule(kSerial, "com.example.errorlog",
                                   {{"stdout", "com.example.errorlog/.ErrorActivity\n"}}),
                      start_rule(kSerial, {{"stdout",
                                            "Starting: Intent { "
                                            "cmp=com.example.errorlog/.ErrorActivity }\n"}})}),
                 .adb_runs = {resolve_argv(kSerial, "com.example.errorlog"),
                              {"-s", kSerial, "shell", "am", "start", "-n",
                               "'com.example.errorlog/.ErrorActivity'"}},
                 .log = {"[INFO] [apps] 主屏窗口中打开「com.example.errorlog」（设备「书房手机」，"
                         "连接标识 S1）"}},
        OpenCase{.name = "no_launcher_activity",
                 .sessions = {{kSerial, {}}},
                 .adb = json::array({resolve_rule(kSerial, kPackage,
                                                  {{"stdout", "No activity found\n"}}),
                                     kStarts}),
                 .error = user_error("apps.activityNotFound",
                                     "无法解析 com.example.app 的启动 Activity"),
                 .adb_runs = {resolve_argv(kSerial, kPackage)}},
        OpenCase{.name = "resolve_fails",
                 .sessions = {{kSerial, {}}},
                 .adb = json::array({resolve_rule(kSerial, kPackage,
                                                  {{"stderr", "error: device 'S1' not found\n"},
                                                   {"exit", 1}})}),
                 .error = user_error("apps.openFailed", "error: device 'S1' not found"),
                 .adb_runs = {resolve_argv(kSerial, kPackage)}},
        OpenCase{
            .name = "start_output_beginning_with_error_fails",
            .sessions = {{kSerial, {}}},
            .adb = json::array(
                {kResolves,
                 start_rule(kSerial, {{"stdout", kStarting + "Error type 3\nError: Activity class "
                                                             "{com.example.app/"
                                                             "com.example.app.MainActivity} does "
                                                             "not exist.\n"}})}),
            .error = user_error("apps.openFailed",
                                "Starting: Intent { cmp=com.example.app/.MainActivity }\nError "
                                "type 3\nError: Activity class "
                                "{com.example.app/com.example.app.MainActivity} does not exist."),
            .adb_runs = {resolve_argv(kSerial, kPackage), kAmStart}},
        OpenCase{.name = "start_output_with_an_exception_fails",
                 .sessions = {{kSerial, {}}},
                 .adb = json::array({kResolves,
                                     start_rule(kSerial,
                                                {{"stdout",
                                                  "Exception occurred while executing 'start':\n"
                                                  "java.lang.SecurityException: Permission "
                                                  "Denial\n"}})}),
                 .error = user_error("apps.openFailed",
                                     "Exception occurred while executing 'start':\n"
                                     "java.lang.SecurityException: Permission Denial"),
                 .adb_runs = {resolve_argv(kSerial, kPackage), kAmStart}},
        OpenCase{.name = "start_command_fails",
                 .sessions = {{kSerial, {}}},
                 .adb = json::array({kResolves, start_rule(kSerial, {{"stderr", "error: closed\n"},
                                                                     {"exit", 255}})}),
                 .error = user_error("apps.openFailed", "error: closed"),
                 .adb_runs = {resolve_argv(kSerial, kPackage), kAmStart}},
        OpenCase{.name = "scrcpy_folder_not_ready",
                 .sessions = {{kSerial, {}}},
                 .adb = json::array({kResolves, kStarts}),
                 .remove_scrcpy = true,
                 .error = user_error("session.environmentNotReady", "scrcpy")},

        // --- virtual ---
        OpenCase{.name = "virtual_starts_a_window_even_beside_a_mirror",
                 .request = {{"mode", "virtual"}, {"args", {"--new-display=1920x1080"}}},
                 .sessions = {{kSerial, {"--display-id=2"}}},
                 .adb = json::array({kResolves, kStarts}),
                 .started = Args{"--new-display=1920x1080", "--start-app=com.example.app"}},
        OpenCase{.name = "virtual_no_control_refused",
                 .request = {{"mode", "virtual"}, {"args", {"--new-display", "--no-control"}}},
                 .error = user_error("apps.controlDisabled")},
        OpenCase{.name = "virtual_no_control_with_a_value_refused",
                 .request = {{"mode", "virtual"}, {"args", {"--no-control=true"}}},
                 .error = user_error("apps.controlDisabled")},
        OpenCase{.name = "virtual_longer_flag_is_not_no_control",
                 .request = {{"mode", "virtual"}, {"args", {"--no-controller"}}},
                 .started = Args{"--no-controller", "--start-app=com.example.app"}},
        OpenCase{.name = "virtual_keeps_no_vd_destroy_without_a_mirror",
                 .request = {{"mode", "virtual"},
                             {"args", {"--new-display", "--no-vd-destroy-content"}}},
                 .started = Args{"--new-display", "--no-vd-destroy-content",
                                 "--start-app=com.example.app"}},
        OpenCase{.name = "virtual_strips_no_vd_destroy_beside_a_main_display_mirror",
                 .request = {{"mode", "virtual"},
                             {"args",
                              {"--no-vd-destroy-content", "--new-display",
                               "--no-vd-destroy-content", "--no-vd-destroy-content=x"}}},
                 .sessions = {{kSerial, {"--new-display"}}, {kSerial, {"--display-id=0"}}},
                 .started = Args{"--new-display", "--no-vd-destroy-content=x",
                                 "--start-app=com.example.app"},
                 .log = {"[INFO] [apps] 应用「com.example.app」与已有镜像主屏会话并存，已剥离 "
                         "--no-vd-destroy-content"}},
        OpenCase{.name = "virtual_keeps_no_vd_destroy_beside_other_mirrors",
                 .request = {{"mode", "virtual"},
                             {"args", {"--new-display", "--no-vd-destroy-content"}}},
                 .sessions = {{kSerial, {"--display-id", "2"}},
                              {kSerial, {"--video-source", "camera"}},
                              {kSerial, {"--no-window"}},
                              {kSerial, {"--flex-display"}}},
                 .started = Args{"--new-display", "--no-vd-destroy-content",
                                 "--start-app=com.example.app"}},
        OpenCase{.name = "virtual_start_failure_passes_through",
                 .request = {{"mode", "virtual"}},
                 .start_error = ui_message::UserError::make("session.deviceOffline"),
                 .error = user_error("session.deviceOffline"),
                 .started = Args{"--max-size=1024", "--start-app=com.example.app"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(OpenAppCommand, ReplyCarriesTheStartWarningAndTheDegradedNotice) {
    session::StartOutcome outcome;
    outcome.warning = ui_message::UserError::make("session.timeSaveFailed").with_detail("磁盘已满");
    outcome.degraded = true;
    starts_->answer(outcome);

    const auto r = open({{"deviceId", "dev-2"},
                         {"packageName", kPackage},
                         {"mode", "virtual"},
                         {"args", json::array()}});

    ASSERT_TRUE(r.has_value()) << r.error().dump();
    std::vector<std::string> keys;
    for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (Lines{"startedWindow", "sessions", "warning", "notice"}));
    EXPECT_EQ((*r)["startedWindow"], true);
    EXPECT_EQ((*r)["sessions"], ordered_json::array({"dev-2#fake1"}));
    EXPECT_EQ((*r)["warning"],
              ordered_json::parse(R"({"code":"session.timeSaveFailed","detail":"磁盘已满"})"));
    EXPECT_EQ((*r)["notice"],
              ordered_json::parse(R"({"code":"session.windowArrangementDegraded"})"));
    const auto calls = starts_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].device, state_->config.copy().devices[1]);
}

TEST_F(OpenAppCommand, ReadsTheRequestAsAnObjectOrAFourElementArray) {
    // Unknown keys are ignored.
    auto r = open({{"deviceId", "dev-1"},
                   {"packageName", kPackage},
                   {"mode", "virtual"},
                   {"args", {"-m", "800"}},
                   {"appParams", {{"x", 1}}}});
    ASSERT_TRUE(r.has_value()) << r.error().dump();
    r = open(json::array({"dev-1", kPackage, "virtual", {"-b", "4M"}}));
    ASSERT_TRUE(r.has_value()) << r.error().dump();
    const auto calls = starts_->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (Args{"-m", "800", "--start-app=com.example.app"}));
    EXPECT_EQ(calls[1].args, (Args{"-b", "4M", "--start-app=com.example.app"}));
}

TEST_F(OpenAppCommand, RefusesOtherShapesNamingTheRecord) {
    const std::string prefix = "invalid args `request` for command `open_app`: ";
    const json full = {{"deviceId", "dev-1"},
                       {"packageName", kPackage},
                       {"mode", "main"},
                       {"args", json::array()}};
    auto without = [&](const char* key) {
        json j = full;
        j.erase(key);
        return j;
    };
    auto with = [&](const char* key, json v) {
        json j = full;
        j[key] = std::move(v);
        return j;
    };
    const std::vector<std::pair<json, std::string>> cases = {
        {"dev-1", R"(invalid type: string "dev-1", expected struct OpenAppRequest)"},
        {nullptr, "invalid type: null, expected struct OpenAppRequest"},
        {7, "invalid type: integer `7`, expected struct OpenAppRequest"},
        {json::array({"dev-1", kPackage, "main"}),
         "invalid length 3, expected struct OpenAppRequest with 4 elements"},
        {json::array({"dev-1", kPackage, "main", json::array(), "x"}),
         "invalid length 5, expected struct OpenAppRequest with 4 elements"},
        {without("deviceId"), "missing field `deviceId`"},
        {without("packageName"), "missing field `packageName`"},
        {without("mode"), "missing field `mode`"},
        {without("args"), "missing field `args`"},
        {with("packageName", 5), "invalid type: integer `5`, expected a string"},
        {with("mode", nullptr), "invalid type: null, expected a string"},
        {with("args", "-m 800"), R"(invalid type: string "-m 800", expected a sequence)"},
        {with("args", {"-m", 800}), "invalid type: integer `800`, expected a string"},
        {json::array({1, kPackage, "main", json::array()}),
         "invalid type: integer `1`, expected a string"},
    };
    for (const auto& [request, reason] : cases) {
        SCOPED_TRACE(request.dump());
        const auto r = open(request);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), app::CommandError(prefix + reason)) << r.error().dump();
    }
    EXPECT_TRUE(starts_->calls().empty());
    EXPECT_TRUE(shell_->events().empty());
}

}  // namespace
