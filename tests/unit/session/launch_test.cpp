#include "session/launch.hpp"
#include "foundation/fs_atomic.hpp"
#include "launch_fixture.hpp"
#include "session/commands.hpp"
#include "session/registry.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace launch_tests {
namespace {

using Lines = std::vector<std::string>;

// ---- which connection the launch uses, or why it refuses ----

struct BranchCase {
    const char* name;
    config::Device device;
    std::set<std::string> ready;                     // the probe and adb's live list
    std::optional<std::set<std::string>> adb_lists;  // adb's list, when it differs from the probe
    std::optional<std::string> running_connection;   // a running session of the device on this id
    bool allow_extra;
    std::string connect_stdout;  // what the fake adb prints for "connect"
    std::string error;           // the refusal's code, or empty for a start
    std::string serial;          // the "-s" value scrcpy gets
    bool relinked;               // adb connect ran
};

void PrintTo(const BranchCase& c, std::ostream* os) {
    *os << c.name;
}

class Branches : public LaunchTest, public ::testing::WithParamInterface<BranchCase> {};

TEST_P(Branches, StatusKindAndExtraWindows) {
    const auto& c = GetParam();
    set_devices({c.device, tests::usb_device("other", "Other", "ZZZ")});
    set_ready(c.ready);
    if (c.adb_lists) {
        std::string list;
        for (const auto& id : *c.adb_lists) list += id + "\tdevice\n";
        adb.server().set_devices(list);
    }
    if (c.running_connection) add_running(c.device.id, *c.running_connection);
    write_scenario(
        {{"adb", json::array({{{"args_prefix", {"connect"}}, {"stdout", c.connect_stdout}}})},
         {"scrcpy", json::array({{{"args_prefix", {"-s"}}, {"sleep", 30}}})}});
    auto r = session::start_session(handle, c.device, {"--max-size=1024"}, c.allow_extra);
    if (!c.error.empty()) {
        ASSERT_FALSE(r) << "started";
        EXPECT_EQ(r.error().code, c.error);
        EXPECT_TRUE(runs_of("scrcpy").empty());
    } else {
        ASSERT_TRUE(r) << app::CommandError(r.error()).dump();
        auto runs = wait_runs("scrcpy", 1);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0]["argv"][1], c.serial);
    }
    EXPECT_EQ(!runs_of("adb").empty() && runs_of("adb")[0]["argv"][0] == "connect", c.relinked);
}

const config::Device kUsb = tests::usb_device("d1", "Pixel", "SER1");
const config::Device kWifi = tests::wifi_device("d1", "Tab", "127.0.0.9", 5555);

using Ids = std::set<std::string>;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, Branches,
    ::testing::Values(
        //          name                                               device  ready    adb lists                   running            extra  connect prints                    error                        serial             relinked
        BranchCase{"idle_usb_listed",                                 kUsb,   {"SER1"}, std::nullopt,              std::nullopt,      false, "",                               "",                          "SER1",            false},
        BranchCase{"idle_usb_no_longer_listed_starts_on_its_serial",  kUsb,   {"SER1"}, Ids{},                     std::nullopt,      false, "",                               "",                          "SER1",            false},
        BranchCase{"offline_usb",                                     kUsb,   {},       std::nullopt,              std::nullopt,      false, "",                               "session.deviceOffline",     "",                false},
        BranchCase{"offline_wifi_relinks",                            kWifi,  {},       Ids{"127.0.0.9:5555"},     std::nullopt,      false, "connected to 127.0.0.9:5555\n", "",                          "127.0.0.9:5555",  true},
        BranchCase{"offline_wifi_relink_fails",                       kWifi,  {},       std::nullopt,              std::nullopt,      false, "failed to connect\n",           "session.linkFailed",        "",                true},
        BranchCase{"running_and_no_extra",                            kUsb,   {"SER1"}, std::nullopt,              "SER1",            false, "",                               "session.alreadyRunning",    "",                false},
        BranchCase{"extra_window_takes_the_running_connection",       kWifi,  {},       std::nullopt,              "127.0.0.9:41234", true,  "",                               "",                          "127.0.0.9:41234", false},
        BranchCase{"extra_allowed_without_a_running_session",         kUsb,   {"SER1"}, std::nullopt,              std::nullopt,      true,  "",                               "",                          "SER1",            false},
        BranchCase{"blank_serial", tests::usb_device("d1", "Pixel", "  "),    {},       std::nullopt,              std::nullopt,      false, "",                               "session.connectionUnknown", "",                false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(LaunchTest, AStaleWifiDeviceIsRelinkedBeforeItStarts) {
    set_devices({kWifi});
    state->adb_probe.lock()->ready = std::set<std::string>{"127.0.0.9:5555"};
    adb.server().set_devices("");  // adb's live list no longer has it, nor after the connect
    write_scenario(
        {{"adb", json::array({{{"args_prefix", {"connect"}}, {"stdout", "cannot reach it\n"}}})}});
    auto r = session::start_session(handle, kWifi, {}, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(app::CommandError(r.error()).dump(),
              R"({"code":"session.linkFailed","detail":"cannot reach it"})");
    ASSERT_FALSE(runs_of("adb").empty());
    EXPECT_EQ(runs_of("adb")[0]["argv"], json({"connect", "127.0.0.9:5555"}));
    EXPECT_TRUE(runs_of("scrcpy").empty());
}

TEST_F(LaunchTest, UnknownDeviceAndAMissingProgram) {
    set_devices({kUsb});
    EXPECT_EQ(session::start_session(handle, tests::usb_device("ghost", "G", "X"), {}, false)
                  .error()
                  .code,
              "session.deviceNotFound");
    std::filesystem::remove(scrcpy_dir / "adb");
    auto r = session::start_session(handle, kUsb, {}, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(app::CommandError(r.error()).dump(),
              R"({"code":"session.environmentNotReady","detail":"adb"})");
}

// ---- the child, its command line and its output ----

TEST_F(LaunchTest, StartsScrcpyWithItsCommandLineFolderAndEnvironment) {
    set_devices({kUsb});
    set_ready({"SER1"});
    write_scenario({{"scrcpy", json::array({{{"args_prefix", {"-s"}}, {"sleep", 30}}})}});
    tests::LogMark mark;
    auto r =
        session::start_session(handle, kUsb, {"--max-size=1024", "--video-bit-rate 8M"}, false);
    ASSERT_TRUE(r) << app::CommandError(r.error()).dump();
    EXPECT_FALSE(r->warning);
    auto runs = wait_runs("scrcpy", 1);
    ASSERT_EQ(runs.size(), 1u);
    // The first window goes to slot 0 of the fallback area (the fake shell has no monitor).
    EXPECT_EQ(runs[0]["argv"], json({"-s", "SER1", "--max-size=1024", "--video-bit-rate 8M",
                                     "--window-x=8", "--window-y=36"}));
    EXPECT_EQ(std::filesystem::canonical(runs[0]["cwd"].get<std::string>()),
              std::filesystem::canonical(scrcpy_dir));
    EXPECT_EQ(runs[0]["env"]["ADB"], (scrcpy_dir / "adb").string());
    // The folder, then this process's PATH (an interpreter's launcher may put its own in front).
    EXPECT_NE(runs[0]["env"]["PATH"].get<std::string>().find(scrcpy_dir.string() + ":" +
                                                             std::getenv("PATH")),
              std::string::npos)
        << runs[0]["env"]["PATH"];
    EXPECT_EQ(runs[0]["stdio"][0]["path"], "/dev/null");

    auto recs = session::records(*state);
    ASSERT_EQ(recs.size(), 1u);
    const auto& rec = recs[0];
    EXPECT_TRUE(rec.running());
    EXPECT_EQ(rec.id, fmt::format("d1#{}@{}", rec.pid, rec.started_at));
    EXPECT_EQ(rec.command,
              "scrcpy -s SER1 --max-size=1024 --video-bit-rate 8M --window-x=8 --window-y=36");
    EXPECT_TRUE(rec.arranged);
    EXPECT_EQ(rec.slot, 0u);
    EXPECT_EQ(rec.args, (Lines{"--max-size=1024", "--video-bit-rate 8M"}));
    EXPECT_EQ(log_of(rec).front(), fmt::format("[会话启动] pid={} 命令：{}", rec.pid, rec.command));
    // The start time is saved, the status published, and the reconcile asked for.
    EXPECT_EQ(state->config.copy().devices[0].lastSessionStartedAt, rec.started_at);
    EXPECT_EQ(shell->events_named("device-status").back().payload["statuses"]["d1"], "connected");
    EXPECT_TRUE(shell->events_named("session-changed").empty()) << "the callers publish the list";
}

TEST_F(LaunchTest, OutputReachesTheRingLineByLineWhateverItsBytes) {
    set_devices({kUsb});
    set_ready({"SER1"});
    std::string many;
    for (int i = 0; i < 600; ++i) many += fmt::format("line {}\n", i);
    write_scenario(
        {{"scrcpy", json::array({{{"args_prefix", {"-s"}},
                                  {"stdout", "INFO: one\r\n\r\n   \r\n" + many},
                                  {"stdout_hex", "6261 64ff 0a 7461696c"},  // "bad\xff\n" "tail"
                                  {"stderr", "ERROR: on stderr\n"}}})}});
    auto r = session::start_session(handle, kUsb, {}, false);
    ASSERT_TRUE(r) << app::CommandError(r.error()).dump();
    auto rec = session::records(*state).at(0);
    ASSERT_TRUE(tests::eventually(
        [&] {
            auto lines = log_of(rec);
            return !lines.empty() && lines.back() == "tail";
        },
        std::chrono::seconds(10)));
    auto lines = log_of(rec);
    EXPECT_LE(lines.size(), 500u) << "the ring holds at most its last 500 lines";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "bad\xEF\xBF\xBD"), lines.end())
        << "invalid bytes become U+FFFD";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR: on stderr"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "INFO: one"), lines.end())
        << "trimmed away with the oldest";
}

TEST_F(LaunchTest, ExtraWindowAndVirtualDisplayAdjustments) {
    set_devices({kUsb});
    set_ready({"SER1"});
    add_running("d1", "SER1");
    const std::string sdk = "getprop ro.build.version.sdk";
    const std::string power = "dumpsys power | grep -m1 mWakefulness=";
    write_scenario(
        {{"adb", json::array({{{"args", {"-s", "SER1", "shell", sdk}}, {"stdout", "33\n"}},
                              {{"args", {"-s", "SER1", "shell", power}},
                               {"stdout", "mWakefulness=Asleep\n"}}})},
         {"scrcpy", json::array({{{"args_prefix", {"-s"}}, {"sleep", 30}}})}});
    auto r = session::start_session(handle, kUsb,
                                    {"--new-display=1920x1080", "--turn-screen-off",
                                     "--stay-awake=1", "--stay-awakeish", "-m800"},
                                    true);
    ASSERT_TRUE(r) << app::CommandError(r.error()).dump();
    auto runs = wait_runs("scrcpy", 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["argv"], json({"-s", "SER1", "--new-display=1920x1080", "--stay-awakeish",
                                     "-m800", "--keep-active", "--display-ime-policy=local",
                                     "--window-x=8", "--window-y=36"}));
    std::vector<json> adb_runs;
    for (const auto& run : runs_of("adb")) adb_runs.push_back(run["argv"]);
    EXPECT_NE(std::find(adb_runs.begin(), adb_runs.end(),
                        json({"-s", "SER1", "shell", "input", "keyevent", "224"})),
              adb_runs.end());
    session::SessionRecord started;
    for (const auto& rec : session::records(*state))
        if (rec.pid) started = rec;
    auto lines = log_of(started);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1], "[会话启动] 额外窗口已去除设备电源开关与 --stay-awake（由首条会话持有）");
    EXPECT_EQ(lines[2],
              "[会话启动] Android 13 及以下在息屏时无法向虚拟显示器投递输入，已先唤醒手机屏");
    EXPECT_TRUE(
        lines[3].starts_with("[会话启动] Android 13 及以下虚拟显示器会话已补 --keep-active"));
    EXPECT_EQ(
        lines[4],
        "[会话启动] 虚拟显示器会话已补 --display-ime-policy=local：屏幕键盘显示在输入所在窗口");
}

TEST_F(LaunchTest, SdkAnswers) {
    for (const auto& [answer, at_least] : std::vector<std::pair<std::string, bool>>{{"34\n", true},
                                                                                    {" 35 ", true},
                                                                                    {"33\n", false},
                                                                                    {"", false},
                                                                                    {"3x", false},
                                                                                    {"-34", false}})
        EXPECT_EQ(session::sdk_at_least_34(answer), at_least) << answer;
}

TEST_F(LaunchTest, ASpawnFailureLeavesNoRecordAndNoStartTime) {
    set_devices({kUsb});
    set_ready({"SER1"});
    std::filesystem::permissions(scrcpy_dir / "scrcpy", std::filesystem::perms::owner_read,
                                 std::filesystem::perm_options::replace);
    auto r = session::start_session(handle, kUsb, {}, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "session.startFailed");
    EXPECT_TRUE(r.error().detail->starts_with("启动 scrcpy 失败：")) << *r.error().detail;
    EXPECT_TRUE(session::records(*state).empty());
    EXPECT_FALSE(state->config.copy().devices[0].lastSessionStartedAt);
}

TEST_F(LaunchTest, AStartTimeThatCannotBeSavedIsAWarning) {
    set_devices({kUsb});
    set_ready({"SER1"});
    write_scenario({{"scrcpy", json::array({{{"args_prefix", {"-s"}}, {"sleep", 30}}})}});
    // The configuration file cannot be written.
    fs_atomic::set_fault_hook(
        [](fs_atomic::Step step, const std::filesystem::path&) -> std::optional<int> {
            return step == fs_atomic::Step::CreateTemp ? std::optional<int>(EACCES) : std::nullopt;
        });
    tests::LogMark mark;
    auto r = session::start_session(handle, kUsb, {}, false);
    ASSERT_TRUE(r) << app::CommandError(r.error()).dump();
    ASSERT_TRUE(r->warning);
    EXPECT_EQ(r->warning->code, "session.timeSaveFailed");
    fs_atomic::set_fault_hook({});
    EXPECT_EQ(r->warning->detail, fs_atomic::os_error_text(EACCES));
    bool logged = false;
    for (const auto& l : mark.lines())
        logged = logged || (l.level == "WARN" && l.scope == "session" &&
                            l.message == "会话已启动，但最近启动时间未能保存（Pixel）：" +
                                             fs_atomic::os_error_text(EACCES));
    EXPECT_TRUE(logged) << ::testing::PrintToString(mark.since());
    EXPECT_TRUE(shell->events_named("device-status").empty())
        << "no status of its own after a failed save";
}

TEST_F(LaunchTest, TwoLaunchesOfOneDeviceAtOnceStartOneSession) {
    set_devices({kUsb});
    set_ready({"SER1"});
    write_scenario({{"scrcpy", json::array({{{"args_prefix", {"-s"}}, {"sleep", 30}}})}});
    std::expected<session::StartOutcome, ui_message::UserError> a, b;
    std::thread ta([&] { a = session::start_session(handle, kUsb, {}, false); });
    std::thread tb([&] { b = session::start_session(handle, kUsb, {}, false); });
    ta.join();
    tb.join();
    EXPECT_NE(a.has_value(), b.has_value()) << "exactly one starts";
    const auto& refused = a ? b : a;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "session.alreadyRunning");
    EXPECT_EQ(wait_runs("scrcpy", 1).size(), 1u);
}

}  // namespace
}  // namespace launch_tests
