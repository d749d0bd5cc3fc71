#include "device/saved_list.hpp"
#include "context/config_update.hpp"
#include "device/commands.hpp"
#include "fixture.hpp"
#include "foundation/config_json.hpp"

#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using wltest::make_device;
namespace fs = std::filesystem;

class SavedList : public wltest::AppFixture {
  protected:
    void seed_three() {
        seed({make_device("a", "wifi", "10.0.0.2", 5555), make_device("b", "usb", "", 0, "R5CT"),
              make_device("c", "usb", "", 0, "10.0.0.2:6000")},
             7);
    }
};

// An error case: a command run over the three seeded devices; nothing may change.
struct ErrorCase {
    const char* name;
    std::function<app::CommandResult(const app::AppHandle&)> run;
    ordered_json error;                   // the exact rejection value
    std::vector<std::string> calls = {};  // outside calls made before the refusal
};

ordered_json uerr(const char* code, const char* detail = nullptr) {
    ordered_json e;
    e["code"] = code;
    if (detail) e["detail"] = detail;
    return e;
}

TEST_F(SavedList, ErrorsLeaveFileMemoryAndRevisionAlone) {
    const ErrorCase cases[] = {
        {"add: kind",
         [](auto& h) {
             return device::cmd_add_device(h, json{{"id", ""},
                                                   {"alias", "x"},
                                                   {"kind", "bt"},
                                                   {"serial", ""},
                                                   {"ip", ""},
                                                   {"port", 0}});
         },
         uerr("device.invalid", "设备类型不合法：bt")},
        {"add: blank wifi ip",
         [](auto& h) {
             return device::cmd_add_device(h, json{{"id", ""},
                                                   {"alias", "x"},
                                                   {"kind", "wifi"},
                                                   {"serial", ""},
                                                   {"ip", "  "},
                                                   {"port", 0}});
         },
         uerr("device.invalid", "无线设备需要填写 IP 地址")},
        {"add: duplicate",
         [](auto& h) {
             return device::cmd_add_device(h, json{{"id", ""},
                                                   {"alias", "x"},
                                                   {"kind", "wifi"},
                                                   {"serial", ""},
                                                   {"ip", " 10.0.0.2"},
                                                   {"port", 0}});
         },
         uerr("device.invalid", "连接标识 10.0.0.2:5555 已被其他设备使用")},
        {"add: unknown id",
         [](auto& h) {
             return device::cmd_add_device(h, json{{"id", "zz"},
                                                   {"alias", "x"},
                                                   {"kind", "usb"},
                                                   {"serial", "S"},
                                                   {"ip", ""},
                                                   {"port", 0}});
         },
         uerr("device.invalid", "设备不存在")},
        {"add: unreadable record",
         [](auto& h) {
             return device::cmd_add_device(
                 h, json{{"id", ""}, {"alias", "x"}, {"kind", "usb"}, {"serial", ""}, {"ip", ""}});
         },
         ordered_json("invalid args `device` for command `add_device`: missing field `port`")},
        {"rename: blank", [](auto& h) { return device::cmd_rename_device(h, "a", " \u3000\t"); },
         uerr("device.invalid", "设备名称不能为空")},
        {"rename: unknown", [](auto& h) { return device::cmd_rename_device(h, "zz", "x"); },
         uerr("device.notFound")},
        {"rename: id not trimmed", [](auto& h) { return device::cmd_rename_device(h, " a", "x"); },
         uerr("device.notFound")},
        {"port: 0 before the id", [](auto& h) { return device::cmd_set_wifi_port(h, "zz", 0); },
         uerr("device.invalid", "无线设备的端口不合法")},
        {"port: 65536", [](auto& h) { return device::cmd_set_wifi_port(h, "a", 65536); },
         uerr("device.invalid", "无线设备的端口不合法")},
        {"port: unknown", [](auto& h) { return device::cmd_set_wifi_port(h, "zz", 5556); },
         uerr("device.notFound")},
        {"port: usb", [](auto& h) { return device::cmd_set_wifi_port(h, "b", 5556); },
         uerr("wireless.notWireless")},
        {"port: a usb serial has it",
         [](auto& h) { return device::cmd_set_wifi_port(h, "a", 6000); },
         uerr("device.invalid", "连接标识 10.0.0.2:6000 已被其他设备使用")},
        {"delete: unknown",
         [](auto& h) { return device::cmd_delete_device(h, "zz"); },
         uerr("device.notFound"),
         {"stop:zz"}},
        {"sort: case counts", [](auto& h) { return device::cmd_set_device_sort_mode(h, "Name"); },
         uerr("device.invalid", "排序方式不合法：Name")},
        {"direction: checked first",
         [](auto& h) { return device::cmd_set_device_sort_direction(h, "manual", "up"); },
         uerr("device.invalid", "排序方向不合法：up")},
        {"direction: manual",
         [](auto& h) { return device::cmd_set_device_sort_direction(h, "manual", "asc"); },
         uerr("device.invalid", "手动排序没有升降序")},
        {"direction: other mode",
         [](auto& h) { return device::cmd_set_device_sort_direction(h, "size", "desc"); },
         uerr("device.invalid", "手动排序没有升降序")},
        {"reorder: missing",
         [](auto& h) {
             return device::cmd_reorder_devices(h, {"a", "b"});
         },
         uerr("device.invalid", "设备列表已变化，请重试")},
        {"reorder: extra",
         [](auto& h) {
             return device::cmd_reorder_devices(h, {"a", "b", "c", "d"});
         },
         uerr("device.invalid", "设备列表已变化，请重试")},
        {"reorder: twice",
         [](auto& h) {
             return device::cmd_reorder_devices(h, {"a", "b", "a"});
         },
         uerr("device.invalid", "设备列表已变化，请重试")},
        {"reorder: unknown",
         [](auto& h) {
             return device::cmd_reorder_devices(h, {"a", "b", "x"});
         },
         uerr("device.invalid", "设备列表已变化，请重试")},
    };
    for (const auto& c : cases) {
        seed_three();
        const std::string before = file_bytes();
        const auto mem_before = memory();
        rec.take_calls();
        auto r = c.run(handle);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().dump(), c.error.dump()) << c.name;
        EXPECT_EQ(file_bytes(), before) << c.name;
        EXPECT_EQ(memory(), mem_before) << c.name;
        EXPECT_EQ(rec.take_calls(), c.calls) << c.name << ": no follow-up after a refusal";
    }
}

TEST_F(SavedList, BlankRenameNeverWaitsForTheGate) {
    seed_three();
    auto held = config::with_config_write.GATE.lock();
    auto r = device::cmd_rename_device(handle, "a", "  ");
    ASSERT_FALSE(r);
    EXPECT_EQ(app::page_value(r.error())["detail"], "设备名称不能为空");
}

TEST_F(SavedList, FailedSaveReportsAndKeepsMemory) {
    const std::function<app::CommandResult(const app::AppHandle&)> runs[] = {
        [](auto& h) {
            return device::cmd_add_device(h, json{{"id", ""},
                                                  {"alias", "n"},
                                                  {"kind", "usb"},
                                                  {"serial", "NEW"},
                                                  {"ip", ""},
                                                  {"port", 0}});
        },
        [](auto& h) { return device::cmd_rename_device(h, "a", "x"); },
        [](auto& h) { return device::cmd_set_wifi_port(h, "a", 5556); },
        [](auto& h) { return device::cmd_delete_device(h, "b"); },
        [](auto& h) { return device::cmd_set_device_sort_mode(h, "name"); },
        [](auto& h) { return device::cmd_set_device_sort_direction(h, "name", "desc"); },
        [](auto& h) {
            return device::cmd_reorder_devices(h, {"c", "b", "a"});
        },
    };
    for (const auto& run : runs) {
        seed_three();
        const auto before = memory();
        const std::string bytes = file_bytes();
        fail_writes();
        auto r = run(handle);
        fs_atomic::set_fault_hook({});
        ASSERT_FALSE(r);
        EXPECT_EQ(app::page_value(r.error())["code"], "config.saveFailed");
        EXPECT_FALSE(app::page_value(r.error())["detail"].get<std::string>().empty());
        EXPECT_EQ(memory(), before);
        EXPECT_EQ(memory().deviceList.revision, 7u);
        EXPECT_EQ(file_bytes(), bytes);
    }
}

TEST_F(SavedList, RevisionRules) {
    struct Case {
        const char* name;
        std::uint64_t start;
        std::function<app::CommandResult(const app::AppHandle&)> run;
        std::uint64_t want;
    } cases[] = {
        {"rename to the same alias", 7,
         [](auto& h) { return device::cmd_rename_device(h, "a", " a "); }, 7},
        {"rename to another alias", 7,
         [](auto& h) { return device::cmd_rename_device(h, "a", "Tablet"); }, 8},
        {"same port", 7, [](auto& h) { return device::cmd_set_wifi_port(h, "a", 5555); }, 7},
        {"new port", 7, [](auto& h) { return device::cmd_set_wifi_port(h, "a", 5556); }, 8},
        {"same sort mode", 7, [](auto& h) { return device::cmd_set_device_sort_mode(h, "manual"); },
         7},
        {"same direction", 7,
         [](auto& h) { return device::cmd_set_device_sort_direction(h, "lastConnected", "desc"); },
         7},
        {"saturates", UINT64_MAX,
         [](auto& h) { return device::cmd_rename_device(h, "a", "Tablet"); }, UINT64_MAX},
    };
    for (const auto& c : cases) {
        seed({make_device("a", "wifi", "10.0.0.2", 5555)}, c.start);
        fs::remove(config_file());
        auto r = c.run(handle);
        ASSERT_TRUE(r) << c.name << ": " << r.error().dump();
        EXPECT_EQ(memory().deviceList.revision, c.want) << c.name;
        EXPECT_TRUE(fs::exists(config_file()))
            << c.name << ": a change that changes nothing is still saved";
    }
}

TEST_F(SavedList, FollowUpsPerCommand) {
    struct Case {
        const char* name;
        std::function<app::CommandResult(const app::AppHandle&)> run;
        std::vector<std::string> calls;
    } cases[] = {
        {"add",
         [](auto& h) {
             return device::cmd_add_device(h, json{{"id", ""},
                                                   {"alias", "n"},
                                                   {"kind", "usb"},
                                                   {"serial", "NEW"},
                                                   {"ip", ""},
                                                   {"port", 0}});
         },
         {"publish_status"}},
        {"rename", [](auto& h) { return device::cmd_rename_device(h, "a", "x"); }, {}},
        {"port",
         [](auto& h) { return device::cmd_set_wifi_port(h, "a", 5555); },
         {"refresh_probe", "publish_status"}},
        {"delete",
         [](auto& h) { return device::cmd_delete_device(h, "b"); },
         {"stop:b", "publish_status"}},
        {"sort", [](auto& h) { return device::cmd_set_device_sort_mode(h, "status"); }, {}},
        {"direction",
         [](auto& h) { return device::cmd_set_device_sort_direction(h, "status", "desc"); },
         {}},
        {"reorder",
         [](auto& h) {
             return device::cmd_reorder_devices(h, {"c", "a", "b"});
         },
         {}},
    };
    for (const auto& c : cases) {
        seed_three();
        rec.take_calls();
        auto r = c.run(handle);
        ASSERT_TRUE(r) << c.name << ": " << r.error().dump();
        EXPECT_EQ(rec.take_calls(), c.calls) << c.name;
    }
}

TEST_F(SavedList, RepliesAndLogLines) {
    seed_three();
    auto added = device::cmd_add_device(handle, json{{"id", "b"},
                                                     {"alias", " Phone "},
                                                     {"kind", "usb"},
                                                     {"serial", "R5CT"},
                                                     {"ip", ""},
                                                     {"port", 0}});
    ASSERT_TRUE(added);
    // The whole configuration, as get_config answers it.
    EXPECT_EQ(added->dump(), config::to_json(memory()).dump());
    EXPECT_EQ(memory().devices[1].alias, "Phone") << "an existing id replaces that device in place";

    auto renamed = device::cmd_rename_device(handle, "a", "  Tablet\u3000");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(memory().devices[0].alias, "Tablet");
    ASSERT_TRUE(device::cmd_set_wifi_port(handle, "a", 40000));

    auto sorted = device::cmd_set_device_sort_mode(handle, "name");
    ASSERT_TRUE(sorted);
    const auto cfg = memory();
    ordered_json want;
    want["devices"] = ordered_json::array();
    for (const auto& d : cfg.devices) want["devices"].push_back(config::to_json(d));
    want["deviceList"] = config::to_json(cfg)["deviceList"];
    EXPECT_EQ(sorted->dump(), want.dump());
    EXPECT_TRUE(
        sorted->dump().starts_with(R"({"devices":[{"id":"a","alias":"Tablet","kind":"wifi")"));
    EXPECT_NE(sorted->dump().find(R"("connectionId":"10.0.0.2:40000")"), std::string::npos);

    std::vector<std::string> want_logs = {
        "INFO device: 新增设备「Phone」（连接标识 R5CT，id b）",
        "INFO device: 修改设备「Tablet」（连接标识 10.0.0.2:5555，id a）",
        "INFO device: 修改端口设备「Tablet」（连接标识 10.0.0.2:40000，id a）",
    };
    EXPECT_EQ(rec.log_lines(), want_logs);
}

TEST_F(SavedList, ReorderAndEmptyList) {
    seed_three();
    ASSERT_TRUE(device::cmd_set_device_sort_mode(handle, "status"));
    const auto rev = memory().deviceList.revision;
    auto r = device::cmd_reorder_devices(handle, {"a", "b", "c"});
    ASSERT_TRUE(r);
    EXPECT_EQ(memory().deviceList.sortMode, "manual");
    EXPECT_EQ(memory().deviceList.revision, rev + 1)
        << "the current order still switches to manual";
    EXPECT_EQ((*r)["deviceList"]["manualOrder"], ordered_json::array({"a", "b", "c"}));

    seed({});
    EXPECT_TRUE(device::cmd_reorder_devices(handle, {}));
}

TEST_F(SavedList, DeleteWithRunningSessions) {
    auto cfg_devices = std::vector<config::Device>{make_device("a", "wifi", "10.0.0.2", 5555),
                                                   make_device("b", "usb", "", 0, "R5CT")};
    seed(cfg_devices);
    {
        auto cfg = state->config.lock();
        cfg->overrides["a"] = config::OverrideEntry{};
        cfg->overrides["b"] = config::OverrideEntry{};
    }
    {
        auto sessions = state->sessions.lock();
        for (const char* sid : {"a#1@1", "a#2@2", "b#3@3"}) {
            session::SessionRecord r;
            r.id = sid;
            r.device_id = std::string(sid).substr(0, 1);
            (*sessions)[sid] = r;
        }
        std::lock_guard lk((*sessions)["a#2@2"].exit_code->mu);
        (*sessions)["a#2@2"].exit_code->code = 0;  // an ended record goes too
    }
    stop_stopped = true;
    auto r = device::cmd_delete_device(handle, "a");
    ASSERT_TRUE(r) << r.error().dump();
    EXPECT_EQ(rec.take_calls(), (std::vector<std::string>{"stop:a", "publish_sessions",
                                                          "publish_status", "publish_status"}));
    auto sessions = state->sessions.copy();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions.contains("b#3@3"));
    const auto cfg = memory();
    ASSERT_EQ(cfg.devices.size(), 1u);
    EXPECT_EQ(cfg.devices[0].id, "b");
    EXPECT_FALSE(cfg.overrides.contains("a"));
    EXPECT_TRUE(cfg.overrides.contains("b"));
    EXPECT_EQ(cfg.deviceList.manualOrder, std::vector<std::string>{"b"});
    EXPECT_EQ(rec.log_lines(), std::vector<std::string>{
                                   "INFO device: 删除设备「a」（连接标识 10.0.0.2:5555，id a）"});
}

TEST_F(SavedList, DeleteStopFailureTouchesNothing) {
    seed_three();
    {
        session::SessionRecord r;
        r.id = "a#1@1";
        r.device_id = "a";
        (*state->sessions.lock())[r.id] = r;
    }
    stop_error = "kill failed";
    auto r = device::cmd_delete_device(handle, "a");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().dump(), uerr("session.stopFailed", "kill failed").dump());
    EXPECT_EQ(state->sessions.copy().size(), 1u);
    EXPECT_EQ(memory().devices.size(), 3u);
    EXPECT_EQ(rec.take_calls(), std::vector<std::string>{"stop:a"});
}

TEST_F(SavedList, DeleteThatCannotBeSavedSaysSo) {
    seed_three();
    fail_writes();
    auto r = device::cmd_delete_device(handle, "a");
    ASSERT_FALSE(r);
    EXPECT_EQ(app::page_value(r.error())["code"], "config.saveFailed");
    auto logs = rec.log_lines();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(
        logs[0].starts_with("WARN device: 删除设备失败「a」（连接标识 10.0.0.2:5555，id a）："))
        << logs[0];
    EXPECT_EQ(memory().devices.size(), 3u);
}

TEST_F(SavedList, GatedWritersRunInArrivalOrder) {
    seed_three();
    std::vector<std::thread> threads;
    {
        auto held = config::with_config_write.GATE.lock();
        const std::function<void()> commands[] = {
            [this] { (void)device::cmd_rename_device(handle, "a", "first"); },
            [this] { (void)device::cmd_set_wifi_port(handle, "a", 41000); },
            [this] { (void)device::cmd_rename_device(handle, "a", "second"); },
            [this] { (void)device::cmd_set_device_sort_mode(handle, "name"); },
        };
        for (std::size_t i = 0; i < std::size(commands); ++i) {
            threads.emplace_back(commands[i]);
            while (config::with_config_write.GATE.queued() < i + 2) std::this_thread::yield();
        }
    }
    for (auto& t : threads) t.join();
    // Each cycle started from the configuration the previous one left.
    const auto cfg = memory();
    EXPECT_EQ(cfg.devices[0].alias, "second");
    EXPECT_EQ(cfg.devices[0].port, 41000);
    EXPECT_EQ(cfg.deviceList.sortMode, "name");
    EXPECT_EQ(cfg.deviceList.revision, 11u);
    std::vector<std::string> want = {
        "INFO device: 修改设备「first」（连接标识 10.0.0.2:5555，id a）",
        "INFO device: 修改端口设备「first」（连接标识 10.0.0.2:41000，id a）",
        "INFO device: 修改设备「second」（连接标识 10.0.0.2:41000，id a）",
    };
    EXPECT_EQ(rec.log_lines(), want);
}

TEST(ApplyWifiPort, CheckOrder) {
    std::vector<config::Device> devices = {make_device("a", "wifi", " 10.0.0.2 ", 5555),
                                           make_device("b", "wifi", "10.0.0.2", 6000),
                                           make_device("u", "usb", "", 0, "x")};
    auto code_of = [&](const std::string& id, std::uint32_t port) {
        auto copy = devices;
        auto r = device::apply_wifi_port(copy, id, port);
        return r ? std::string("ok") : r.error().code + "/" + r.error().detail.value_or("");
    };
    EXPECT_EQ(code_of("zz", 0), "device.invalid/无线设备的端口不合法");
    EXPECT_EQ(code_of("u", 70000), "device.invalid/无线设备的端口不合法");
    EXPECT_EQ(code_of("zz", 1), "device.notFound/");
    EXPECT_EQ(code_of("u", 1), "wireless.notWireless/");
    EXPECT_EQ(code_of("a", 6000), "device.invalid/连接标识 10.0.0.2:6000 已被其他设备使用");
    EXPECT_EQ(code_of("a", 5555), "ok");
    // The clash is found on the connection id the saved devices really have, whatever form the
    // address takes: blanks around it, or an IPv6 address.
    std::vector<config::Device> v6 = {make_device("p", "wifi", " fe80::1 ", 5555),
                                      make_device("q", "wifi", "fe80::1", 6000)};
    auto r = device::apply_wifi_port(v6, "p", 6000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail, "连接标识 " + v6[1].connection_id() + " 已被其他设备使用");
    EXPECT_EQ(v6[0].port, 5555);
    auto copy = devices;
    ASSERT_TRUE(device::apply_wifi_port(copy, "a", 65535));
    EXPECT_EQ(copy[0].port, 65535);
    EXPECT_EQ(copy[0].ip, " 10.0.0.2 ") << "nothing else changes";
}

}  // namespace
