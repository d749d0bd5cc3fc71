#include "app/dispatcher.hpp"
#include "app/fonts.hpp"
#include "app/tray.hpp"
#include "app_test_env.hpp"
#include "install/release.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using app_tests::Fixture;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

struct Answer {
    bool ok = false;
    ordered_json value;
    std::thread::id thread;
};

// Dispatches and waits for the one answer.
Answer call(const Fixture& f, const std::string& cmd, const json& args,
            const std::string& label = "main") {
    auto p = std::make_shared<std::promise<Answer>>();
    auto fut = p->get_future();
    auto calls = std::make_shared<std::atomic<int>>(0);
    app::dispatch(f.handle, label, cmd, args, [p, calls](bool ok, ordered_json v) {
        if (calls->fetch_add(1) == 0) p->set_value({ok, std::move(v), std::this_thread::get_id()});
    });
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return {false, "no answer", {}};
    return fut.get();
}

class Dispatcher : public ::testing::Test {
  protected:
    void SetUp() override {
        app_tests::reset_flags();
        f = app_tests::make_fixture(dir.path());
    }
    app_tests::TempDir dir;
    Fixture f;
};

}  // namespace

TEST_F(Dispatcher, TableHoldsEveryCommandInItsPositionAndKind) {
    struct Row {
        int position;
        const char* name;
        bool async;
    };
    // clang-format off
    const std::vector<Row> rows{
        {1, "get_compat_status", true},
        {2, "get_scrcpy_dir", false},
        {3, "get_env_status", true},
        {4, "open_scrcpy_dir", false},
        {5, "set_scrcpy_dir", true},
        {6, "get_config", false},
        {7, "save_config", true},
        {8, "list_system_fonts", true},
        {9, "get_device_status", false},
        {10, "add_device", true},
        {11, "rename_device", true},
        {12, "set_wifi_port", true},
        {13, "delete_device", true},
        {14, "set_device_sort_mode", true},
        {15, "set_device_sort_direction", true},
        {16, "reorder_devices", true},
        {17, "scan_wireless", true},
        {18, "scan_wireless_ports", true},
        {19, "scan_pairing_targets", true},
        {20, "cancel_wireless_scan", false},
        {21, "pair_wireless", true},
        {22, "join_wireless", true},
        {23, "connect_device", true},
        {24, "connect_all", true},
        {25, "disconnect_device", true},
        {26, "disconnect_session", true},
        {27, "disconnect_all", true},
        {28, "list_device_apps", true},
        {29, "open_app", true},
        {30, "list_sessions", false},
        {31, "get_session_log", false},
        {32, "clear_session_log", false},
        {33, "controller_get_state", false},
        {34, "controller_toggle_device", true},
        {35, "controller_set_locked", true},
        {36, "controller_painted", true},
        {37, "controller_self_session", false},
        {38, "controller_key", true},
        {39, "controller_screenshot", true},
        {40, "get_proxy_list", false},
        {41, "add_proxy_address", true},
        {42, "remove_proxy_address", true},
        {43, "check_update", true},
        {44, "start_scrcpy_install", true},
        {45, "confirm_scrcpy_install", true},
        {46, "cancel_scrcpy_install", false},
        {47, "switch_scrcpy_channel", false},
        {48, "check_app_update", true},
        {49, "start_app_update", true},
        {50, "cancel_app_update", false},
        {51, "switch_app_update_channel", false},
        {52, "apply_app_update", false},
        {53, "open_external_link", false},
        {54, "open_log_dir", false},
        {55, "bring_main_window_to_front", false},
        {56, "get_tray_status", false},
        {57, "set_tray_icon_style", false},
        {58, "set_tray_menu_labels", false},
        {59, "set_tray_hidden", false},
        {60, "mark_app_exiting", false},
        {61, "get_local_control_status", false},
        {62, "open_local_control_docs", false},
        {63, "open_orvo_project_page", false},
    };
    // clang-format on
    const auto names = app::command_names();
    ASSERT_EQ(names.size(), rows.size());
    for (const auto& r : rows) {
        EXPECT_EQ(names[r.position - 1], r.name) << "position " << r.position;
        EXPECT_TRUE(app::is_command(r.name)) << r.name;
        EXPECT_EQ(app::is_async_command(r.name), r.async) << r.name;
    }
}

TEST_F(Dispatcher, NamesMatchExactly) {
    for (const std::string name : {"get_tray_status ", "Get_tray_status", "GET_TRAY_STATUS",
                                   " get_tray_status", "tray_status", ""}) {
        EXPECT_FALSE(app::is_command(name)) << '"' << name << '"';
        auto a = call(f, name, json::object());
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, ordered_json("Command " + name + " not found"));
    }
    EXPECT_TRUE(app::is_command("get_tray_status"));
}

struct ArgCase {
    const char* name;
    const char* command;
    json args;
    std::string expected;
};

class ArgumentErrors : public Dispatcher, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ArgumentErrors, RejectWithTheExactTextBeforeTheBodyRuns) {
    const auto& c = GetParam();
    app_tests::LogMark mark;
    auto a = call(f, c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, ordered_json(c.expected));
    EXPECT_FALSE(tray::USER_HIDDEN.load());
    EXPECT_TRUE(mark.since().empty()) << "a body ran and logged";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentErrors,
    ::testing::Values(
        ArgCase{"missing_bool", "set_tray_hidden", json::object(),
                "invalid args `hidden` for command `set_tray_hidden`: command set_tray_hidden "
                "missing required key hidden"},
        ArgCase{"string_for_bool", "set_tray_hidden", json{{"hidden", "true"}},
                "invalid args `hidden` for command `set_tray_hidden`: invalid type: string "
                "\"true\", expected a boolean"},
        ArgCase{"control_character_in_mismatched_text", "set_tray_hidden",
                json{{"hidden", "a\x01\x7f\"b"}},
                "invalid args `hidden` for command `set_tray_hidden`: invalid type: string "
                "\"a\\u{1}\\u{7f}\\\"b\", expected a boolean"},
        ArgCase{"null_for_bool", "set_tray_hidden", json{{"hidden", nullptr}},
                "invalid args `hidden` for command `set_tray_hidden`: invalid type: null, expected "
                "a boolean"},
        ArgCase{"bytes_body", "set_tray_hidden", json::binary({1, 2, 3}),
                "invalid args `hidden` for command `set_tray_hidden`: command set_tray_hidden "
                "expected a value for key hidden but the IPC call used a bytes payload"},
        ArgCase{"negative_port", "set_wifi_port", json{{"id", "d1"}, {"port", -1}},
                "invalid args `port` for command `set_wifi_port`: invalid value: integer `-1`, "
                "expected u32"},
        ArgCase{"fractional_port", "set_wifi_port", json{{"id", "d1"}, {"port", 70000.5}},
                "invalid args `port` for command `set_wifi_port`: invalid type: floating point "
                "`70000.5`, expected u32"},
        ArgCase{"port_beyond_u32", "set_wifi_port", json{{"id", "d1"}, {"port", 4294967296ull}},
                "invalid args `port` for command `set_wifi_port`: invalid value: integer "
                "`4294967296`, expected u32"},
        ArgCase{"first_missing_key_wins", "set_wifi_port", json{{"port", "x"}},
                "invalid args `id` for command `set_wifi_port`: command set_wifi_port missing "
                "required key id"},
        ArgCase{"second_text_missing", "set_tray_menu_labels", json{{"show", "显示"}},
                "invalid args `quit` for command `set_tray_menu_labels`: command "
                "set_tray_menu_labels missing required key quit"},
        ArgCase{"null_for_text", "open_external_link", json{{"link", nullptr}},
                "invalid args `link` for command `open_external_link`: invalid type: null, "
                "expected a string"},
        ArgCase{"string_for_list", "reorder_devices", json{{"orderedIds", "a,b"}},
                "invalid args `orderedIds` for command `reorder_devices`: invalid type: string "
                "\"a,b\", expected a sequence"},
        ArgCase{"number_in_list", "reorder_devices", json{{"orderedIds", json::array({"a", 2})}},
                "invalid args `orderedIds` for command `reorder_devices`: invalid type: integer "
                "`2`, expected a string"},
        ArgCase{"number_for_record", "add_device", json{{"device", 5}},
                "invalid args `device` for command `add_device`: invalid type: integer `5`, "
                "expected struct Device"},
        ArgCase{"number_for_optional_text", "set_scrcpy_dir", json{{"path", 3}},
                "invalid args `path` for command `set_scrcpy_dir`: invalid type: integer `3`, "
                "expected a string"},
        ArgCase{"text_for_connect_request", "connect_device", json{{"request", "d1"}},
                "invalid args `request` for command `connect_device`: invalid type: string \"d1\", "
                "expected struct ConnectRequest"},
        ArgCase{"number_for_device_id", "connect_device",
                json{{"request", {{"deviceId", 5}, {"args", json::array()}}}},
                "invalid args `request` for command `connect_device`: invalid type: integer `5`, "
                "expected a string"},
        ArgCase{"connect_args_missing", "connect_device", json{{"request", {{"deviceId", "d1"}}}},
                "invalid args `request` for command `connect_device`: missing field `args`"},
        ArgCase{
            "number_among_connect_args", "connect_all",
            json{{"requests", json::array({json::array({"d1", json::array({"--max-fps", 60})})})}},
            "invalid args `requests` for command `connect_all`: invalid type: integer `60`, "
            "expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dispatcher, OptionalTextMayBeMissingOrNullAndExtraMembersAreIgnored) {
    // The install's download stays on this machine: the release files on a closed loopback
    // port, no download proxy (no name of an outside host is even looked up).
    tests::LoopbackListener closed(false);
    const std::string base = "http://127.0.0.1:" + std::to_string(closed.port) + "/dl";
    tests::ScopedEnv release_files{download::kDownloadBaseVar, base.c_str()};
    f.handle.state()->config.with([](config::AppConfig& c) { c.channels.proxies.clear(); });
    for (const json& args : {json::object(), json{{"mode", nullptr}}}) {
        auto a = call(f, "start_scrcpy_install", args);
        ASSERT_FALSE(a.ok);
        ASSERT_TRUE(a.value.is_object()) << a.value.dump();
        // The body ran: an argument error is a plain text, the body's failure an error object
        // (no release can be fetched here: the test's connect guard admits only loopback).
        EXPECT_TRUE(a.value.contains("code")) << a.value.dump();
    }
    auto b = call(f, "set_tray_hidden", json{{"hidden", true}, {"extra", 1}, {"more", "x"}});
    EXPECT_TRUE(b.ok);
    EXPECT_TRUE(tray::USER_HIDDEN.load());
}

TEST_F(Dispatcher, InRangeNumberReachesTheBody) {
    // 70000 is a valid u32; the body judges the range, so the answer is not an argument error.
    auto a = call(f, "set_wifi_port", json{{"id", "nobody"}, {"port", 70000}});
    EXPECT_FALSE(a.ok);
    EXPECT_FALSE(a.value.is_string() && a.value.get<std::string>().starts_with("invalid args"))
        << a.value.dump();
}

TEST_F(Dispatcher, AnswerForms) {
    auto status = call(f, "get_tray_status", json::object());
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.value, ordered_json(false));

    auto unit = call(f, "set_tray_hidden", json{{"hidden", false}});
    EXPECT_TRUE(unit.ok);
    EXPECT_TRUE(unit.value.is_null());

    auto text_err = call(f, "set_tray_menu_labels", json{{"show", "  "}, {"quit", "退出"}});
    EXPECT_FALSE(text_err.ok);
    EXPECT_EQ(text_err.value, ordered_json("托盘菜单文案不能为空"));

    auto user_err = call(f, "open_external_link", json{{"link", "Repo"}});
    EXPECT_FALSE(user_err.ok);
    EXPECT_EQ(
        user_err.value.dump(),
        R"({"code":"link.unknown","detail":"未知的链接标识「Repo」（可用：repo / license / website）"})");

    auto list = call(f, "list_sessions", json::object());
    EXPECT_TRUE(list.ok);
    EXPECT_EQ(list.value, ordered_json::array());

    auto lc = call(f, "get_local_control_status", json::object());
    EXPECT_TRUE(lc.ok);
    EXPECT_EQ(lc.value.dump(), R"({"status":"disabled"})");

    auto update_err = call(f, "apply_app_update", json::object());
    EXPECT_FALSE(update_err.ok);
    ASSERT_TRUE(update_err.value.is_object());
    EXPECT_EQ(update_err.value.begin().key(), "kind");
    EXPECT_TRUE(update_err.value.contains("message"));

    auto cfg = call(f, "get_config", json::object());
    EXPECT_TRUE(cfg.ok);
    ASSERT_TRUE(cfg.value.is_object());
    EXPECT_EQ(cfg.value.begin().key(), "schemaVersion");  // the written key order survives
}

TEST_F(Dispatcher, SyncAnswersBeforeReturningAsyncAnswersLaterOnAWorker) {
    bool answered = false;
    std::thread::id where;
    app::dispatch(f.handle, "main", "get_tray_status", json::object(), [&](bool, ordered_json) {
        answered = true;
        where = std::this_thread::get_id();
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(where, std::this_thread::get_id());

    // Hold the asynchronous body inside the font scan until the dispatcher has returned.
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    fonts::reset_cache_for_tests();
    app_tests::with_seams([&](app::Seams& s) {
        s.font_faces = [&]() -> std::expected<std::vector<fonts::Face>, std::string> {
            std::unique_lock lk(mu);
            cv.wait(lk, [&] { return release; });
            return std::vector<fonts::Face>{{{"Inter"}, false}};
        };
    });
    auto p = std::make_shared<std::promise<Answer>>();
    auto fut = p->get_future();
    app::dispatch(f.handle, "main", "list_system_fonts", json{{"refresh", true}},
                  [p](bool ok, ordered_json v) {
                      p->set_value({ok, std::move(v), std::this_thread::get_id()});
                  });
    EXPECT_EQ(fut.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    {
        std::lock_guard lk(mu);
        release = true;
    }
    cv.notify_all();
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto a = fut.get();
    EXPECT_TRUE(a.ok);
    EXPECT_NE(a.thread, std::this_thread::get_id());
    EXPECT_EQ(a.value.dump(), R"([{"family":"Inter","aliases":["Inter"],"monospaced":false}])");
    app_tests::reset_seams();
    fonts::reset_cache_for_tests();
}

TEST_F(Dispatcher, TwoAsyncCallsAnswerInEitherOrder) {
    std::mutex mu;
    std::condition_variable cv;
    int turn = 0;
    fonts::reset_cache_for_tests();
    // The first scan waits until the second one has answered.
    std::atomic<int> scans{0};
    app_tests::with_seams([&](app::Seams& s) {
        s.font_faces = [&]() -> std::expected<std::vector<fonts::Face>, std::string> {
            if (scans.fetch_add(1) == 0) {
                std::unique_lock lk(mu);
                cv.wait(lk, [&] { return turn == 1; });
                return std::vector<fonts::Face>{{{"First"}, false}};
            }
            return std::vector<fonts::Face>{{{"Second"}, false}};
        };
    });
    std::vector<std::string> order;
    std::promise<void> both;
    auto record = [&](const std::string& who) {
        std::lock_guard lk(mu);
        order.push_back(who);
        if (order.size() == 1) {
            turn = 1;
            cv.notify_all();
        }
        if (order.size() == 2) both.set_value();
    };
    app::dispatch(f.handle, "main", "list_system_fonts", json{{"refresh", true}},
                  [&](bool, ordered_json v) { record(v[0]["family"]); });
    ASSERT_TRUE(app_tests::eventually([&] { return scans.load() == 1; }));
    app::dispatch(f.handle, "main", "list_system_fonts", json{{"refresh", true}},
                  [&](bool, ordered_json v) { record(v[0]["family"]); });
    ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<std::string>{"Second", "First"}));
    app_tests::reset_seams();
    fonts::reset_cache_for_tests();
}

TEST_F(Dispatcher, ConnectAllAnswersFailuresAsOutcomesInRequestOrder) {
    auto cfg = config::AppConfig::fresh();
    config::Device d;
    d.id = "d1";
    d.alias = "客厅";
    d.kind = "usb";
    d.serial = "SER1";
    cfg.devices.push_back(d);
    f.handle.state()->config.with([&](config::AppConfig& c) { c = cfg; });

    // Both request forms: an object and the two-element array.
    auto a =
        call(f, "connect_all",
             json{{"requests", json::array({json{{"deviceId", "ghost"}, {"args", json::array()}},
                                            json::array({"d1", json::array({"--no-audio"})})})}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    ASSERT_TRUE(a.value.is_object());
    std::vector<std::string> keys;
    for (auto it = a.value.begin(); it != a.value.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"outcomes", "sessions", "degraded", "warning"}));
    const auto& out = a.value["outcomes"];
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(
        out[0].dump(),
        R"({"deviceId":"ghost","alias":"","ok":false,"error":{"code":"session.deviceNotFound"},"warning":null})");
    EXPECT_EQ(out[1]["deviceId"], "d1");
    EXPECT_EQ(out[1]["alias"], "客厅");
    EXPECT_EQ(out[1]["ok"], false);
    EXPECT_TRUE(out[1]["error"].is_object());
    EXPECT_EQ(a.value["sessions"], ordered_json::array());
    EXPECT_EQ(a.value["degraded"], false);
    EXPECT_TRUE(a.value["warning"].is_null());
    EXPECT_EQ(f.shell->events_named("session-changed").size(), 1u);

    // A single connect of an unknown device is the command's own error.
    auto one = call(f, "connect_device",
                    json{{"request", {{"deviceId", "ghost"}, {"args", json::array()}}}});
    EXPECT_FALSE(one.ok);
    EXPECT_EQ(one.value.dump(), R"({"code":"session.deviceNotFound"})");
}
