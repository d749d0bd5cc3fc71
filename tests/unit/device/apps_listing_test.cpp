// list_device_apps end to end: the real device status, session registry and scrcpy folder check,
// the fake adb server on loopback, and the fake scrcpy program writing into the listing's files.
#include "apps_fixture.hpp"
#include "device/apps.hpp"
#include "device/commands.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using apps_tests::AppsTest;
using apps_tests::usb;
using apps_tests::wifi;
using nlohmann::json;
using nlohmann::ordered_json;

std::string wide(const std::string& marker, const std::string& name, const std::string& package) {
    return marker + name + std::string(30 - name.size(), ' ') + " " + package;
}

const std::string kListOutput = "[server] INFO: List of apps:\n" +
                                wide(" * ", "Settings", "com.android.settings") + "\n" +
                                wide(" - ", "Chrome", "com.android.chrome") + "\n";
const ordered_json kListJson =
    ordered_json::parse(R"([{"name":"Settings","package":"com.android.settings","system":true},)"
                        R"({"name":"Chrome","package":"com.android.chrome","system":false}])");

// The IPC rejection of a UserError: code, then detail when present.
ordered_json user_error(const std::string& code, std::optional<std::string> detail = std::nullopt) {
    ordered_json e;
    e["code"] = code;
    if (detail) e["detail"] = *detail;
    return e;
}

json scrcpy_rule(json rule) {
    rule["args_prefix"] = json::array({"-s"});
    return rule;
}

class Listing : public AppsTest {
  protected:
    app::CommandResult list(const std::string& id) {
        return device::cmd_list_device_apps(handle_, id);
    }
    std::vector<std::string> connect_targets() {
        std::vector<std::string> out;
        for (auto& r : runs_of("adb"))
            if (!r["argv"].empty() && r["argv"][0] == "connect") out.push_back(r["argv"][1]);
        return out;
    }
};

// ---- the checks before scrcpy runs, in their order ----

struct CheckCase {
    const char* name;
    std::vector<config::Device> devices;
    std::string id;
    std::vector<std::tuple<std::string, std::string, std::uint64_t>>
        sessions;  // device, connection, start
    std::optional<std::vector<std::string>> probe_ready;
    std::optional<std::string> adb_devices;  // the fake server's list; none: no server answers
    std::string connect_stdout;              // what the fake adb prints for "connect"
    std::optional<ordered_json> error;       // the rejection, or none for a listing
    std::string scrcpy_serial;               // the "-s" value when scrcpy runs
    std::vector<std::string> connects;       // adb connect targets run
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class Checks : public Listing, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(Checks, DecideTheConnectionOrTheErrorBeforeScrcpyRuns) {
    const auto& c = GetParam();
    set_devices(c.devices);
    for (const auto& [dev, cid, at] : c.sessions) add_session(dev, cid, at);
    set_probe_ready(c.probe_ready);
    if (c.adb_devices) server().set_devices(*c.adb_devices);
    write_scenario(
        {{"adb", json::array({{{"args_prefix", {"connect"}}, {"stdout", c.connect_stdout}}})},
         {"scrcpy", json::array({scrcpy_rule({{"stdout", kListOutput}})})}});

    auto r = list(c.id);
    auto scrcpy_runs = runs_of("scrcpy");
    if (c.error) {
        ASSERT_FALSE(r.has_value()) << r->dump();
        EXPECT_EQ(app::page_value(r.error()), *c.error);
        EXPECT_TRUE(scrcpy_runs.empty());
    } else {
        ASSERT_TRUE(r.has_value()) << r.error().dump();
        EXPECT_EQ(*r, kListJson);
        ASSERT_EQ(scrcpy_runs.size(), 1u);
        EXPECT_EQ(scrcpy_runs[0]["argv"], json::array({"-s", c.scrcpy_serial, "--list-apps"}));
    }
    EXPECT_EQ(connect_targets(), c.connects);
    EXPECT_TRUE(temp_entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Checks,
    ::testing::Values(
        CheckCase{"unknown_id",
                  {usb("d1", "Phone", "SER1")},
                  "nope",
                  {},
                  {},
                  {},
                  "",
                  user_error("session.deviceNotFound"),
                  "",
                  {}},
        CheckCase{"running_session_is_used_even_without_a_saved_connection",
                  {usb("d1", "Phone", "")},
                  "d1",
                  {{"d1", "SESS-1", 100}},
                  {},
                  {},
                  "",
                  std::nullopt,
                  "SESS-1",
                  {}},
        CheckCase{"newest_running_session_first",
                  {usb("d1", "Phone", "SER1")},
                  "d1",
                  {{"d1", "OLD", 100}, {"d1", "NEW", 300}, {"d2", "OTHER", 900}},
                  {},
                  {},
                  "",
                  std::nullopt,
                  "NEW",
                  {}},
        CheckCase{"session_of_an_offline_wifi_device_needs_no_relink",
                  {wifi("d1", "Tab", "127.0.0.9", 5555)},
                  "d1",
                  {{"d1", "127.0.0.9:5555", 1}},
                  {},
                  {},
                  "failed to connect",
                  std::nullopt,
                  "127.0.0.9:5555",
                  {}},
        CheckCase{"blank_serial_is_an_unknown_connection",
                  {usb("d1", "Phone", "  ")},
                  "d1",
                  {},
                  {},
                  {},
                  "",
                  user_error("session.connectionUnknown"),
                  "",
                  {}},
        CheckCase{"usb_offline_before_any_probe",
                  {usb("d1", "Phone", "SER1")},
                  "d1",
                  {},
                  {},
                  {},
                  "",
                  user_error("session.deviceOffline"),
                  "",
                  {}},
        CheckCase{"usb_offline_after_a_probe",
                  {usb("d1", "Phone", "SER1")},
                  "d1",
                  {},
                  std::vector<std::string>{"OTHER"},
                  {},
                  "",
                  user_error("session.deviceOffline"),
                  "",
                  {}},
        CheckCase{"offline_wifi_relink_fails",
                  {wifi("d1", "Tab", "127.0.0.9", 5555)},
                  "d1",
                  {},
                  {},
                  {},
                  "failed to connect to 127.0.0.9:5555\n",
                  user_error("session.linkFailed", "failed to connect to 127.0.0.9:5555"),
                  "",
                  {"127.0.0.9:5555"}},
        CheckCase{"offline_wifi_relinks_then_lists",
                  {wifi("d1", "Tab", "127.0.0.9", 5555)},
                  "d1",
                  {},
                  {},
                  {},
                  "connected to 127.0.0.9:5555\n",
                  std::nullopt,
                  "127.0.0.9:5555",
                  {"127.0.0.9:5555"}},
        CheckCase{"idle_usb_that_adb_lists_ready",
                  {usb("d1", "Phone", "SER1")},
                  "d1",
                  {},
                  std::vector<std::string>{"SER1"},
                  "SER1\tdevice\n",
                  "",
                  std::nullopt,
                  "SER1",
                  {}},
        CheckCase{"idle_usb_that_adb_no_longer_lists_is_tried_anyway",
                  {usb("d1", "Phone", "SER1")},
                  "d1",
                  {},
                  std::vector<std::string>{"SER1"},
                  "",
                  "",
                  std::nullopt,
                  "SER1",
                  {}},
        CheckCase{"idle_usb_when_adb_cannot_be_asked",
                  {usb("d1", "Phone", "SER1")},
                  "d1",
                  {},
                  std::vector<std::string>{"SER1"},
                  std::nullopt,
                  "",
                  std::nullopt,
                  "SER1",
                  {}},
        CheckCase{"idle_wifi_that_adb_lists_ready_needs_no_relink",
                  {wifi("d1", "Tab", "127.0.0.9", 5555)},
                  "d1",
                  {},
                  std::vector<std::string>{"127.0.0.9:5555"},
                  "127.0.0.9:5555\tdevice\n",
                  "failed",
                  std::nullopt,
                  "127.0.0.9:5555",
                  {}},
        CheckCase{"idle_wifi_that_adb_no_longer_lists_relinks",
                  {wifi("d1", "Tab", "127.0.0.9", 5555)},
                  "d1",
                  {},
                  std::vector<std::string>{"127.0.0.9:5555"},
                  "",
                  "cannot connect to 127.0.0.9:5555: refused",
                  user_error("session.linkFailed", "cannot connect to 127.0.0.9:5555: refused"),
                  "",
                  {"127.0.0.9:5555"}},
        CheckCase{"idle_wifi_when_adb_cannot_be_asked_goes_on_without_relink",
                  {wifi("d1", "Tab", "127.0.0.9", 5555)},
                  "d1",
                  {},
                  std::vector<std::string>{"127.0.0.9:5555"},
                  std::nullopt,
                  "failed",
                  std::nullopt,
                  "127.0.0.9:5555",
                  {}}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST_F(Listing, FailedRecheckIsLoggedAndTheListingGoesOn) {
    set_devices({usb("d1", "Phone", "SER1")});
    set_probe_ready(std::vector<std::string>{"SER1"});
    write_scenario({{"scrcpy", json::array({scrcpy_rule({{"stdout", kListOutput}})})}});
    ASSERT_TRUE(list("d1").has_value());
    auto lines = new_log_lines();
    std::vector<std::string> warns;
    for (const auto& l : lines)
        if (l.starts_with("[WARN] [apps] ")) warns.push_back(l);
    ASSERT_EQ(warns.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(warns[0].starts_with(
        "[WARN] [apps] 读取应用列表前复核「Phone」失败：无法连接 adb 服务端（"))
        << warns[0];
    EXPECT_TRUE(warns[0].ends_with("（沿用界面状态继续）")) << warns[0];
    EXPECT_NE(warns[0].find("；拉起服务端后仍失败："), std::string::npos) << warns[0];
    EXPECT_EQ(lines.back(), "[INFO] [apps] 列出应用：2 个（设备「Phone」，连接标识 SER1）");
}

TEST_F(Listing, EnvironmentIsCheckedAfterTheDeviceAndBeforeScrcpy) {
    set_devices({usb("d1", "Phone", "SER1"), usb("d2", "Other", "SER2")});
    add_session("d1", "SER1", 1);
    fs::remove(scrcpy_dir_ / "adb");
    // The device checks come first: an offline device is reported before the missing adb.
    EXPECT_EQ(app::page_value(list("d2").error()), user_error("session.deviceOffline"));
    EXPECT_EQ(app::page_value(list("d1").error()),
              user_error("session.environmentNotReady", "adb"));
    fs::remove(scrcpy_dir_ / "scrcpy");
    EXPECT_EQ(app::page_value(list("d1").error()),
              user_error("session.environmentNotReady", "scrcpy、adb"));
    EXPECT_TRUE(tool_runs().empty());
}

// ---- the scrcpy run ----

TEST_F(Listing, RunsScrcpyWithItsCommandLineEnvironmentAndPrivateFiles) {
    set_devices({usb("d1", "Phone", "SER1")});
    add_session("d1", "SER1", 1);
    write_scenario({{"scrcpy", json::array({scrcpy_rule({{"stdout", kListOutput}})})}});
    const std::string inherited_path = std::getenv("PATH") ? std::getenv("PATH") : "";

    auto r = list("d1");
    ASSERT_TRUE(r.has_value()) << r.error().dump();
    EXPECT_EQ(r->dump(), kListJson.dump());  // members in their order

    auto runs = runs_of("scrcpy");
    ASSERT_EQ(runs.size(), 1u);
    const auto& run = runs[0];
    EXPECT_EQ(run["argv"], json::array({"-s", "SER1", "--list-apps"}));
    EXPECT_EQ(fs::path(run["cwd"].get<std::string>()), fs::canonical(scrcpy_dir_));
    EXPECT_EQ(run["env"]["ADB"], (scrcpy_dir_ / "adb").string());
    // The fake runs through `env python3`; a Python version manager may put its own folders
    // in front, so only the end of PATH is ours to check.
    EXPECT_TRUE(run["env"]["PATH"].get<std::string>().ends_with(scrcpy_dir_.string() + ":" +
                                                                inherited_path))
        << run["env"]["PATH"];
    EXPECT_EQ(run["env"]["TMPDIR"], tmp_.string());  // the rest is inherited

    ASSERT_EQ(run["stdio"].size(), 3u);
    EXPECT_EQ(run["stdio"][0]["path"], "/dev/null");
    const std::string out = run["stdio"][1]["path"], err = run["stdio"][2]["path"];
    const std::regex name(R"(panelwright-apps-(\d+)-(\d+)\.(out|err))");
    std::smatch mo, me;
    const std::string out_name = fs::path(out).filename().string(),
                      err_name = fs::path(err).filename().string();
    ASSERT_TRUE(std::regex_match(out_name, mo, name)) << out;
    ASSERT_TRUE(std::regex_match(err_name, me, name)) << err;
    EXPECT_EQ(fs::path(out).parent_path(), fs::canonical(tmp_));
    EXPECT_EQ(mo[1].str(), std::to_string(::getpid()));
    EXPECT_EQ(mo[3].str(), "out");
    EXPECT_EQ(me[3].str(), "err");
    EXPECT_EQ(mo[1].str() + "-" + mo[2].str(), me[1].str() + "-" + me[2].str());  // one stem
    // Owner-only, so another local user cannot read a device's app list.
    EXPECT_EQ(run["stdio"][1]["mode"], 0600);
    EXPECT_EQ(run["stdio"][2]["mode"], 0600);

    EXPECT_TRUE(temp_entries().empty());
    EXPECT_EQ(new_log_lines(), std::vector<std::string>{
                                   "[INFO] [apps] 列出应用：2 个（设备「Phone」，连接标识 SER1）"});
}

struct RunCase {
    const char* name;
    json rule;
    std::expected<ordered_json, ordered_json> expected;  // the answer, or the page's rejection
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class Runs : public Listing, public ::testing::WithParamInterface<RunCase> {};

TEST_P(Runs, OutputAndExitDecideTheAnswer) {
    set_devices({usb("d1", "Phone", "SER1")});
    add_session("d1", "SER1", 1);
    write_scenario({{"scrcpy", json::array({scrcpy_rule(GetParam().rule)})}});
    auto r = list("d1");
    if (GetParam().expected) {
        ASSERT_TRUE(r.has_value()) << r.error().dump();
        EXPECT_EQ(*r, *GetParam().expected);
    } else {
        ASSERT_FALSE(r.has_value()) << r->dump();
        EXPECT_EQ(app::page_value(r.error()), GetParam().expected.error());
    }
    EXPECT_TRUE(temp_entries().empty());
}

std::expected<ordered_json, ordered_json> failed(const std::string& code,
                                                 const std::string& detail) {
    return std::unexpected(user_error(code, detail));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Runs,
    ::testing::Values(
        RunCase{"entries_answer_even_with_a_failed_exit",
                {{"stdout", kListOutput}, {"exit", 1}},
                kListJson},
        RunCase{"title_alone_with_status_zero_is_an_empty_list",
                {{"stdout", "[server] INFO: List of apps:\n"}},
                ordered_json::array()},
        RunCase{"title_alone_with_a_failed_exit_fails",
                {{"stdout", "[server] INFO: List of apps:\n"}, {"exit", 2}},
                failed("apps.listFailed", "[server] INFO: List of apps:")},
        RunCase{"title_alone_after_a_signal_fails",
                {{"stdout", "List of apps:\n"}, {"signal", 9}},
                failed("apps.listFailed", "List of apps:")},
        RunCase{"title_in_another_case_is_no_list",
                {{"stdout", "list of apps:\n"}},
                failed("apps.listFailed", "list of apps:")},
        RunCase{"nothing_printed", {{"exit", 1}}, failed("apps.listFailed", "未读取到应用列表")},
        RunCase{"standard_error_follows_the_output",
                {{"stdout", "scrcpy 3.1\r\n"},
                 {"stderr", "ERROR: Could not find any ADB device\r\n"},
                 {"exit", 1}},
                failed("apps.listFailed", "scrcpy 3.1\n\nERROR: Could not find any ADB device")},
        RunCase{"standard_error_joins_after_a_line_feed",
                {{"stdout", " - Narrow"}, {"stderr", "   pkg.from.stderr\n"}},
                ordered_json::parse(
                    R"([{"name":"Narrow","package":"pkg.from.stderr","system":false}])")},
        RunCase{
            "unknown_option_wins_over_entries",
            {{"stdout", kListOutput}, {"stderr", "scrcpy: UNRECOGNIZED OPTION '--list-apps'\n"}},
            failed("apps.unsupportedVersion", "[server] INFO: List of apps:\n" +
                                                  wide(" * ", "Settings", "com.android.settings") +
                                                  "\n" +
                                                  wide(" - ", "Chrome", "com.android.chrome") +
                                                  "\n\nscrcpy: UNRECOGNIZED OPTION '--list-apps'")},
        RunCase{"unknown_option_of_an_old_scrcpy",
                {{"stderr", "scrcpy: unknown option -- list-apps\n"}, {"exit", 1}},
                failed("apps.unsupportedVersion", "scrcpy: unknown option -- list-apps")},
        RunCase{"long_output_keeps_its_last_500_characters",
                {{"stdout", "head "}, {"stdout_bytes", 5 * 1024 * 1024}, {"exit", 1}},
                failed("apps.listFailed", std::string(500, 'x'))}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST_F(Listing, OutputBeyondFourMebibytesIsNotParsed) {
    set_devices({usb("d1", "Phone", "SER1")});
    add_session("d1", "SER1", 1);
    const fs::path bytes = root_ / "big-output";
    {
        std::ofstream f(bytes, std::ios::binary);
        std::string head = wide(" - ", "Before", "pkg.before") + "\n";
        f << head << std::string(apps::kReadCap - head.size() - 1, '#') << "\n"
          << wide(" - ", "After", "pkg.after") << "\n";
    }
    write_scenario({{"scrcpy", json::array({scrcpy_rule({{"stdout_file", bytes.string()}})})}});
    auto r = list("d1");
    ASSERT_TRUE(r.has_value()) << r.error().dump();
    EXPECT_EQ(*r,
              ordered_json::parse(R"([{"name":"Before","package":"pkg.before","system":false}])"));
}

TEST_F(Listing, ScrcpyThatNeverExitsIsKilledAtTheTimeOut) {
    set_devices({usb("d1", "Phone", "SER1")});
    add_session("d1", "SER1", 1);
    write_scenario(
        {{"scrcpy", json::array({scrcpy_rule({{"stdout", kListOutput}, {"sleep", 30}})})}});
    // 60 "seconds" of 20 ms.
    auto t = apps::timing();
    t.second = std::chrono::milliseconds(20);
    apps::set_timing(t);
    const auto start = std::chrono::steady_clock::now();
    auto r = list("d1");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(app::page_value(r.error()),
              user_error("apps.listFailed", "读取应用列表超时（超过 60 秒）"));
    EXPECT_GE(took, std::chrono::milliseconds(1200));  // 60 shrunk seconds
    EXPECT_LT(took, std::chrono::seconds(10));
    auto runs = runs_of("scrcpy");
    ASSERT_EQ(runs.size(), 1u);
    const pid_t pid = runs[0]["pid"].get<int>();
    EXPECT_EQ(::kill(pid, 0), -1) << "the child still exists";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(temp_entries().empty());
}

TEST_F(Listing, ScrcpyThatCannotStartFailsAndLeavesNoFiles) {
    set_devices({usb("d1", "Phone", "SER1")});
    add_session("d1", "SER1", 1);
    fs::permissions(scrcpy_dir_ / "scrcpy", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(app::page_value(list("d1").error()),
              user_error("apps.listFailed", "启动 scrcpy 失败：Permission denied"));
    EXPECT_TRUE(temp_entries().empty());
}

TEST_F(Listing, UnwritableTemporaryFolderFailsBeforeScrcpyRuns) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    set_devices({usb("d1", "Phone", "SER1")});
    add_session("d1", "SER1", 1);
    fs::permissions(tmp_, fs::perms::owner_read | fs::perms::owner_exec);
    auto r = list("d1");
    fs::permissions(tmp_, fs::perms::owner_all);
    EXPECT_EQ(app::page_value(r.error()),
              user_error("apps.listFailed", "创建应用列表临时文件失败：Permission denied"));
    EXPECT_TRUE(tool_runs().empty());
}

TEST_F(Listing, MissingTemporaryFolderFailsBeforeScrcpyRuns) {
    set_devices({usb("d1", "Phone", "SER1")});
    add_session("d1", "SER1", 1);
    fs::remove_all(tmp_);
    fs::create_directories(root_ / "plain-file-parent");
    std::ofstream(root_ / "plain-file-parent" / "file") << "x";
    // TMPDIR naming something that is no folder.
    apps_tests::ScopedEnv env("TMPDIR", (root_ / "plain-file-parent" / "file").c_str());
    auto r = list("d1");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(app::page_value(r.error())["code"], "apps.listFailed");
    EXPECT_TRUE(app::page_value(r.error())["detail"].get<std::string>().starts_with(
        "创建应用列表临时文件失败："))
        << r.error().dump();
    EXPECT_TRUE(tool_runs().empty());
}

TEST_F(Listing, FailedExitCheckKillsAndReportsTheSystemError) {
    set_devices({usb("d1", "Phone", "SER1")});
    add_session("d1", "SER1", 1);
    write_scenario({{"scrcpy", json::array({scrcpy_rule({{"stdout", kListOutput}})})}});
    // With SIGCHLD ignored the system reaps the child itself, so our exit check fails.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &old);
    auto r = list("d1");
    ::sigaction(SIGCHLD, &old, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(app::page_value(r.error()),
              user_error("apps.listFailed", "等待 scrcpy 退出失败：No child processes"));
    EXPECT_TRUE(temp_entries().empty());
}

TEST_F(Listing, ListingsAtTheSameTimeUseTheirOwnFiles) {
    set_devices({usb("d1", "Phone", "SER1")});
    add_session("d1", "SER1", 1);
    write_scenario(
        {{"scrcpy", json::array({scrcpy_rule({{"stdout", kListOutput}, {"sleep", 0.2}})})}});
    std::vector<std::future<app::CommandResult>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return list("d1"); }));
    for (auto& c : calls) {
        auto r = c.get();
        ASSERT_TRUE(r.has_value()) << r.error().dump();
        EXPECT_EQ(*r, kListJson);
    }
    std::set<std::string> outs;
    for (auto& run : runs_of("scrcpy")) outs.insert(run["stdio"][1]["path"].get<std::string>());
    EXPECT_EQ(outs.size(), 4u);
    EXPECT_TRUE(temp_entries().empty());
}

std::atomic<int> g_clock_calls{0};
unsigned __int128 stepping_clock() {
    return g_clock_calls++ == 0 ? 111 : 222;
}

TEST_F(Listing, NamePlantedBeforehandIsNeverWrittenThrough) {
    set_devices({usb("d1", "Phone", "SER1")});
    add_session("d1", "SER1", 1);
    write_scenario({{"scrcpy", json::array({scrcpy_rule({{"stdout", kListOutput}})})}});
    // Another user's link under the first name the listing will try.
    const fs::path victim = root_ / "victim";
    std::ofstream(victim) << "keep";
    const std::string pid = std::to_string(::getpid());
    const fs::path planted = tmp_ / ("panelwright-apps-" + pid + "-111.out");
    fs::create_symlink(victim, planted);
    g_clock_calls = 0;
    auto t = apps::timing();
    t.clock = stepping_clock;
    apps::set_timing(t);

    auto r = list("d1");
    ASSERT_TRUE(r.has_value()) << r.error().dump();
    EXPECT_EQ(*r, kListJson);
    std::ifstream in(victim);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "keep");
    auto runs = runs_of("scrcpy");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(fs::path(runs[0]["stdio"][1]["path"].get<std::string>()).filename(),
              "panelwright-apps-" + pid + "-222.out");
    EXPECT_EQ(fs::path(runs[0]["stdio"][2]["path"].get<std::string>()).filename(),
              "panelwright-apps-" + pid + "-222.err");
    // Only what the listing created is removed; the planted link is not ours to delete.
    EXPECT_EQ(temp_entries(), std::vector<std::string>{planted.filename().string()});
}

TEST_F(Listing, CommandAnswersTheListAsJson) {
    set_devices({usb("d1", "Phone", "SER1")});
    add_session("d1", "SER1", 1);
    write_scenario({{"scrcpy", json::array({scrcpy_rule({{"stdout", kListOutput}})})}});
    auto value = device::cmd_list_device_apps(handle_, "d1");
    ASSERT_TRUE(value) << value.error().dump();
    EXPECT_EQ(*value, kListJson);
}

}  // namespace
