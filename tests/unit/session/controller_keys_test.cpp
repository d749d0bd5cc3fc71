// Device keys of the controller windows against the fake adb: the key table, a press as one line
// into the connection's persistent shell, a new shell when the old one ended or stopped reading,
// the failures that are only replied and those that are also sent as "controller-notice", and the
// warm-up.
#include "session/controller/commands.hpp"
#include "session/controller/keys.hpp"
#include "session/registry.hpp"
#include "support/handle_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/proc_stat.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kSerial = "SERK";

// The state letter and parent of a process as /proc shows them.
std::optional<std::pair<char, int>> proc_state(int pid) {
    const auto s = tests::proc_stat(pid);
    if (!s) return std::nullopt;
    return std::pair{s->state, s->ppid};
}
// Our child, ended and not yet reaped.
bool ended_unreaped(int pid) {
    auto s = proc_state(pid);
    return s && s->second == ::getpid() && s->first == 'Z';
}
// No process of ours has that pid any more.
bool reaped(int pid) {
    auto s = proc_state(pid);
    return !s || s->second != ::getpid();
}

class ControllerKeys : public ::testing::Test {
  public:
    void SetUp() override {
        fs::create_directories(tools);
        tests::install_fake_tools(tools);
        f = tests::make_fixture(dir / "data");
        state = f.handle.state();
        use_folder(tools);
        reading_shell();
    }
    void TearDown() override { state->shells.remove_all(); }

    void use_folder(const fs::path& folder) {
        state->config.with([&](config::AppConfig& c) { c.scrcpyDir = folder.string(); });
    }
    // Every shell reads its input into `stdin_log`, unless `first` comes before.
    void reading_shell(json first = json::array()) {
        first.push_back({{"args_prefix", {"-s"}}, {"stdin_log", stdin_log.string()}});
        tests::write_fake_scenario(tools, {{"adb", first}});
    }
    // A running session record of device "d1" on the test's connection.
    session::SessionRecord add_session(const std::string& id, std::vector<std::string> args = {}) {
        session::SessionRecord r;
        r.id = id;
        r.device_id = "d1";
        r.alias = "Phone";
        r.connection_id = kSerial;
        r.args = std::move(args);
        r.started_at = ++started;
        session::insert_record(*state, r);
        return r;
    }
    std::vector<json> shell_runs() const {
        std::vector<json> out;
        for (auto& run : tests::fake_tool_runs(tools))
            if (run["tool"] == "adb") out.push_back(std::move(run));
        return out;
    }
    bool stdin_log_is(const std::string& text) const {
        return tests::eventually([&] { return tests::slurp(stdin_log) == text; }, 10s);
    }
    std::vector<nlohmann::ordered_json> notices() const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& e : f.shell->events_named("controller-notice")) out.push_back(e.ordered);
        return out;
    }

    tests::TempDir dir{"keys"};
    fs::path tools = dir / "scrcpy";
    fs::path stdin_log = dir / "stdin.log";
    tests::Fixture f;
    std::shared_ptr<app::AppState> state;
    std::uint64_t started = 0;
};

TEST(ControllerKeyCodes, EveryKeyButtonHasItsAndroidCodeAndNothingElseHasOne) {
    const std::vector<std::pair<std::string, std::optional<int>>> cases{
        {"home", 3},   {"back", 4},   {"menu", 82},     {"volumeUp", 24},   {"volumeDown", 25},
        {"mute", 164}, {"power", 26}, {"recents", 187}, {"screenshot", {}}, {"", {}},
        {"Home", {}},  {"home ", {}}, {"volumeup", {}}, {"3", {}},
    };
    for (const auto& [id, code] : cases) EXPECT_EQ(controller::key_code(id), code) << id;
}

TEST_F(ControllerKeys, EachPressWritesItsLineIntoOneSharedShellOfTheConnection) {
    add_session("d1#1@1");
    add_session("d1#2@2");  // a second session on the same connection
    std::string expected;
    const std::vector<std::pair<std::string, int>> presses{
        {"home", 3},        {"back", 4},   {"menu", 82},  {"volumeUp", 24},
        {"volumeDown", 25}, {"mute", 164}, {"power", 26}, {"recents", 187},
    };
    int n = 0;
    for (const auto& [button, code] : presses) {
        const std::string session = (n++ % 2) ? "d1#2@2" : "d1#1@1";
        auto reply = controller::cmd_key(f.handle, session, button);
        ASSERT_TRUE(reply) << reply.error().dump();
        EXPECT_EQ(*reply, nullptr);
        expected += "input keyevent " + std::to_string(code) + "\n";
        ASSERT_TRUE(stdin_log_is(expected)) << button << ": " << tests::slurp(stdin_log);
    }
    const auto runs = shell_runs();
    ASSERT_EQ(runs.size(), 1u) << "one shell for both sessions of the connection";
    EXPECT_EQ(runs[0]["argv"], (json{"-s", kSerial, "shell"}));
    EXPECT_EQ(state->shells.connection_ids(), std::vector<std::string>{kSerial});
    EXPECT_TRUE(notices().empty());
}

TEST_F(ControllerKeys, AShellThatEndedIsReplacedByTheNextPress) {
    add_session("d1#1@1");
    // The device went away: the first shell ends at once.
    reading_shell(json::array({{{"args", {"-s", kSerial, "shell"}}, {"exit", 1}}}));
    controller::warm_up(f.handle, "d1#1@1");
    ASSERT_TRUE(tests::eventually([&] { return shell_runs().size() == 1; }, 10s));
    const int first = shell_runs()[0]["pid"];
    ASSERT_TRUE(tests::eventually([&] { return ended_unreaped(first); }, 10s))
        << "the first shell ended";

    reading_shell();
    auto reply = controller::cmd_key(f.handle, "d1#1@1", "home");
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_TRUE(stdin_log_is("input keyevent 3\n"));
    EXPECT_EQ(shell_runs().size(), 2u);
    EXPECT_TRUE(reaped(first));
    EXPECT_TRUE(notices().empty());
}

TEST_F(ControllerKeys, AFailedFirstWriteIsRetriedThroughANewShellWithoutANotice) {
    add_session("d1#1@1");
    // A shell that stopped reading, its input pipe full: the press's first write runs into its
    // time-out.
    reading_shell(json::array({{{"args", {"-s", kSerial, "shell"}}, {"sleep", 60}}}));
    int stuck = -1;
    {
        auto lease = state->shells.ensure(kSerial, tools);
        ASSERT_TRUE(lease);
        stuck = lease->pid();
        ASSERT_FALSE(lease->write_all(std::string(4 * 1024 * 1024, 'z'), 100ms));
    }
    // Its run is logged once its rule is in force; only then may the next shells read.
    ASSERT_TRUE(tests::eventually([&] { return shell_runs().size() == 1; }, 10s));
    reading_shell();
    auto reply = controller::cmd_key(f.handle, "d1#1@1", "back");
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ(*reply, nullptr);
    EXPECT_TRUE(stdin_log_is("input keyevent 4\n"));
    EXPECT_TRUE(reaped(stuck)) << "the stuck shell was killed and reaped";
    EXPECT_TRUE(notices().empty());
}

TEST_F(ControllerKeys, RefusalsBeforeTheDeviceActionAreRepliedWithoutANotice) {
    struct Case {
        const char* name;
        std::function<std::string(ControllerKeys&)> session;  // makes the session, gives its id
        std::string button;
        std::string code;
    };
    const std::vector<Case> cases{
        {"screenshot is no key", [](auto& t) { return t.add_session("d1#1@1").id; }, "screenshot",
         "controller.buttonUnknown"},
        {"unknown button before an unknown session", [](auto&) { return std::string("ghost"); },
         "jump", "controller.buttonUnknown"},
        {"no such session", [](auto&) { return std::string("ghost"); }, "home",
         "controller.sessionNotFound"},
        {"ended session",
         [](auto& t) {
             auto r = t.add_session("d1#3@3");
             std::lock_guard lk(r.exit_code->mu);
             r.exit_code->code = 0;
             return r.id;
         },
         "home", "controller.sessionNotRunning"},
        {"virtual display",
         [](auto& t) { return t.add_session("d1#4@4", {"--new-display=1920x1080"}).id; }, "home",
         "controller.virtualUnsupported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = c.session(*this);
        auto reply = controller::cmd_key(f.handle, id, c.button);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), app::CommandError(ui_message::UserError::make(c.code)));
    }
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(shell_runs().empty()) << "no shell was started";
}

TEST_F(ControllerKeys, AShellThatCannotStartFailsTheActionAndIsAlsoANotice) {
    add_session("d1#1@1");
    const auto empty = dir / "empty";
    fs::create_directories(empty);
    use_folder(empty);
    auto reply = controller::cmd_key(f.handle, "d1#1@1", "power");
    ASSERT_FALSE(reply);
    const auto expected = ui_message::UserError::make("controller.actionFailed")
                              .with_detail("启动常驻 adb shell 失败：" + (empty / "adb").string() +
                                           ": " + std::strerror(ENOENT));
    EXPECT_EQ(reply.error(), app::CommandError(expected));
    EXPECT_EQ(notices(), std::vector<nlohmann::ordered_json>{expected.to_json()});
}

TEST_F(ControllerKeys, WarmUpStartsTheShellOrLogsWhyNot) {
    add_session("d1#1@1");
    add_session("d1#5@5", {"--flex-display"});
    tests::LogMark mark;

    controller::warm_up(f.handle, "d1#5@5");  // virtual display: nothing to warm
    controller::warm_up(f.handle, "ghost");
    EXPECT_TRUE(state->shells.connection_ids().empty());

    controller::warm_up(f.handle, "d1#1@1");
    EXPECT_EQ(state->shells.connection_ids(), std::vector<std::string>{kSerial});
    ASSERT_TRUE(tests::eventually([&] { return shell_runs().size() == 1; }, 10s));
    controller::warm_up(f.handle, "d1#1@1");  // the running shell is kept
    auto reply = controller::cmd_key(f.handle, "d1#1@1", "home");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(stdin_log_is("input keyevent 3\n"));
    EXPECT_EQ(shell_runs().size(), 1u);
    EXPECT_TRUE(mark.lines().empty());

    state->shells.remove_all();
    const auto empty = dir / "a \"quoted\" \\ folder";
    fs::create_directories(empty);
    use_folder(empty);
    controller::warm_up(f.handle, "d1#1@1");
    const std::string detail =
        "启动常驻 adb shell 失败：" + (empty / "adb").string() + ": " + std::strerror(ENOENT);
    std::string quoted;
    for (char ch : detail) {
        if (ch == '"' || ch == '\\') quoted += '\\';
        quoted += ch;
    }
    const auto lines = mark.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (tests::LogLine{"WARN", "controller",
                                        std::string("预热 adb shell 失败（") + kSerial +
                                            "）：Some(\"" + quoted + "\")"}));
}

}  // namespace
