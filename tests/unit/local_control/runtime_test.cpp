// The service's controller: the status it publishes on the way up and down, the port it keeps,
// what it clears when off, one reconcile at a time, and the commands the Settings page calls.
#include "local_control/runtime.hpp"
#include "context/data_root.hpp"
#include "foundation/config_file.hpp"
#include "foundation/fs_atomic.hpp"
#include "local_control/commands.hpp"
#include "local_control/credentials.hpp"
#include "server_client.hpp"
#include "server_fakes.hpp"
#include "support/fake_opener.hpp"
#include "support/handle_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/proc_stat.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace lc_tests {
namespace {

namespace fs = std::filesystem;
using local_control::LocalControlRuntime;
using local_control::auth::AuthManager;
using Lines = std::vector<std::string>;

std::string token_of(const fs::path& discovery) {
    return nlohmann::json::parse(tests::slurp(discovery))["token"].get<std::string>();
}

ino_t inode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A runtime over the fake shell whose data folder is a temporary one, starting servers over the
// scripted operations.
class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tests::log_folder();
        local_control::RuntimeSeams seams;
        seams.make_operations = [this](const app::AppHandle&) {
            ++made;
            if (make_hook) make_hook();
            return std::shared_ptr<local_control::ControlOperations>(ops);
        };
        local_control::set_runtime_seams(std::move(seams));
        rt = std::make_shared<LocalControlRuntime>(f.handle, discovery, auth);
        f.handle.register_local_control(rt);
    }
    void TearDown() override {
        rt.reset();
        f.handle.register_local_control(nullptr);
        local_control::reset_runtime_seams();
    }

    // Every "local-control-status" payload so far, as sent.
    Lines published() {
        Lines out;
        for (const auto& e : f.shell->events_named("local-control-status"))
            out.push_back(e.ordered.dump());
        return out;
    }
    std::string running_status(std::uint16_t port) const {
        return fmt::format(
            R"({{"status":"running","baseUrl":"http://127.0.0.1:{0}","apiDocsUrl":"http://127.0.0.1:{0}/api-docs"}})",
            port);
    }
    std::uint16_t port() const {
        const std::string url = rt->status().value("baseUrl", std::string());
        return url.empty() ? 0
                           : static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    }
    std::optional<std::uint16_t> saved_port() {
        return config::load_config_from(config_file)->externalControl.lastPort;
    }
    std::optional<std::uint16_t> memory_port() {
        return f.handle.state()->config.copy().externalControl.lastPort;
    }

    tests::TempDir dir{"lc-runtime"};
    tests::Fixture f = tests::make_fixture(dir.path());
    fs::path root = dir.path() / "Panelwright2";
    fs::path config_file = root / "config.json";
    fs::path credential = root / "external-control.json";
    fs::path discovery = root / "orvo-local.json";
    std::shared_ptr<AuthManager> auth = std::make_shared<AuthManager>(credential, std::nullopt);
    std::shared_ptr<FakeOperations> ops = std::make_shared<FakeOperations>();
    std::atomic<int> made{0};
    std::function<void()> make_hook;
    std::shared_ptr<LocalControlRuntime> rt;

    // Holds every start inside the making of its operations until `release_starts`.
    void hold_starts() {
        make_hook = [this] {
            std::unique_lock lk(gate_mu);
            start_entered = true;
            gate_cv.notify_all();
            gate_cv.wait(lk, [&] { return starts_released; });
        };
    }
    // Whether a held start has been let go; read under the gate's lock.
    bool starts_are_released() {
        std::lock_guard lk(gate_mu);
        return starts_released;
    }
    ::testing::AssertionResult wait_for_held_start() {
        std::unique_lock lk(gate_mu);
        if (gate_cv.wait_for(lk, std::chrono::seconds(10), [&] { return start_entered; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no start reached its operations";
    }
    void release_starts() {
        {
            std::lock_guard lk(gate_mu);
            starts_released = true;
        }
        gate_cv.notify_all();
    }
    // Thread `tid` (0: not started yet) is asleep.
    static bool asleep(const std::atomic<int>& tid) {
        const int t = tid.load();
        const auto st = t ? tests::proc_stat(t) : std::nullopt;
        return st && st->state == 'S';
    }

    std::mutex gate_mu;
    std::condition_variable gate_cv;
    bool start_entered = false, starts_released = false;
};

TEST_F(RuntimeTest, OnThenOffPublishesEveryStepAndLeavesNothingBehind) {
    rt->reconcile(true);
    const std::uint16_t p = port();
    ASSERT_NE(p, 0);
    EXPECT_EQ(published(), (Lines{R"({"status":"starting"})", running_status(p)}));
    EXPECT_EQ(rt->status().dump(), running_status(p));
    EXPECT_EQ(local_control::cmd_get_local_control_status(f.handle)->dump(), running_status(p));
    EXPECT_EQ(made.load(), 1);

    // The new port is remembered, in memory and in the file.
    EXPECT_EQ(memory_port(), p);
    EXPECT_EQ(saved_port(), p);

    const std::string token = token_of(discovery);
    EXPECT_EQ(tests::mode_of(discovery), 0600u);
    EXPECT_EQ(send(p, Request{"GET", "/v1/state", {bearer(token)}, std::nullopt}).status, 200);

    rt->reconcile(false);
    EXPECT_EQ(published().back(), R"({"status":"disabled"})");
    EXPECT_EQ(rt->status().dump(), R"({"status":"disabled"})");
    EXPECT_EQ(local_control::cmd_get_local_control_status(f.handle)->dump(),
              R"({"status":"disabled"})");
    EXPECT_FALSE(fs::exists(discovery));
    EXPECT_FALSE(fs::exists(credential));
    EXPECT_FALSE(auth->has_credential());
    EXPECT_EQ(send(p, Request{"GET", "/v1/state", {bearer(token)}, std::nullopt}).status, 0);
    EXPECT_EQ(memory_port(), p) << "the port stays remembered for the next start";
}

TEST_F(RuntimeTest, ARestartTakesTheSavedPortWithoutSavingAndHandsOutANewToken) {
    rt->reconcile(true);
    const std::uint16_t p = port();
    const std::string old_token = token_of(discovery);
    rt->reconcile(false);

    const ino_t config_before = inode_of(config_file);
    ASSERT_NE(config_before, 0u);
    rt->reconcile(true);
    EXPECT_EQ(port(), p);
    EXPECT_EQ(inode_of(config_file), config_before) << "the configuration was not written again";
    const std::string token = token_of(discovery);
    EXPECT_NE(token, old_token);
    EXPECT_EQ(send(p, Request{"GET", "/v1/state", {bearer(old_token)}, std::nullopt}).status, 401);
    EXPECT_EQ(send(p, Request{"GET", "/v1/state", {bearer(token)}, std::nullopt}).status, 200);
}

TEST_F(RuntimeTest, ABusyLastPortWarnsAndTheNewPortIsSaved) {
    auto blocker = local_control::server::bind_loopback(0);
    ASSERT_TRUE(blocker);
    f.handle.state()->config.lock()->externalControl.lastPort = blocker->port();

    tests::LogMark mark;
    rt->reconcile(true);
    const std::uint16_t p = port();
    ASSERT_NE(p, 0);
    EXPECT_NE(p, blocker->port());
    EXPECT_EQ(mark.since(),
              Lines{fmt::format("[WARN] [local-control] 上次端口 {} 不可用，改用新端口",
                                blocker->port())});
    EXPECT_EQ(memory_port(), p);
    EXPECT_EQ(saved_port(), p);
}

TEST_F(RuntimeTest, APortThatCannotBeSavedIsWarnedAboutAndTheServerKeepsRunning) {
    fs_atomic::set_fault_hook([](fs_atomic::Step step, const fs::path& path) -> std::optional<int> {
        if (step == fs_atomic::Step::Rename && path.filename() == "config.json") return EACCES;
        return std::nullopt;
    });
    tests::LogMark mark;
    rt->reconcile(true);
    fs_atomic::set_fault_hook({});
    EXPECT_EQ(mark.since(),
              Lines{"[WARN] [config] 保存本地服务端口失败：" + fs_atomic::os_error_text(EACCES)});
    EXPECT_EQ(rt->status().value("status", ""), "running");
    EXPECT_EQ(memory_port(), std::nullopt) << "memory keeps what the file holds";
}

TEST_F(RuntimeTest, TwoStartsAtOnceStartOneServer) {
    hold_starts();
    std::thread first([&] { rt->reconcile(true); });
    ASSERT_TRUE(wait_for_held_start());

    std::atomic<int> second_tid{0};
    std::string second_saw;
    std::thread second([&] {
        second_tid = static_cast<int>(::gettid());
        rt->reconcile(true);
        second_saw = rt->status().value("status", "");
    });
    // The second reconcile is asleep, waiting for the first (a second that did not wait has
    // ended instead, and the checks below tell).
    EXPECT_TRUE(tests::eventually([&] { return asleep(second_tid); }));
    release_starts();
    first.join();
    second.join();
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(second_saw, "running") << "the second returned only after the first";
    EXPECT_EQ(published(), (Lines{R"({"status":"starting"})", running_status(port())}));
}

TEST_F(RuntimeTest, AWaitingReconcileReadsTheSettingOnlyWhenItsTurnComes) {
    hold_starts();
    std::thread first([&] { rt->reconcile(true); });
    ASSERT_TRUE(wait_for_held_start());

    // A later save switched the service off while the first start still runs.
    std::atomic<int> second_tid{0};
    std::atomic<bool> read_while_first_ran{false};
    std::thread second([&] {
        second_tid = static_cast<int>(::gettid());
        rt->reconcile([&] {
            read_while_first_ran = !starts_are_released();
            return false;
        });
    });
    EXPECT_TRUE(tests::eventually([&] { return asleep(second_tid); }));
    release_starts();
    first.join();
    second.join();
    EXPECT_FALSE(read_while_first_ran.load()) << "the setting was read before the turn came";
    EXPECT_EQ(rt->status().value("status", ""), "disabled") << "the later setting wins";
}

TEST_F(RuntimeTest, SwitchingOffWaitsForARunningConnect) {
    rt->reconcile(true);
    const std::uint16_t p = port();
    const std::string token = token_of(discovery);
    ops->hold_device("slow", true);
    std::atomic<bool> discovery_at_answer{false};
    ops->on_answer([&](const std::string&) { discovery_at_answer = fs::exists(discovery); });

    Reply slow;
    std::thread client([&] {
        slow = send(p, Request{"POST", "/v1/devices/slow/connect", {bearer(token)}, std::nullopt});
    });
    ASSERT_TRUE(ops->wait_held(1));
    std::thread off([&] { rt->reconcile(false); });
    // "disabled" goes out before the shutdown runs.
    ASSERT_TRUE(f.shell->wait_for_event("local-control-status", 3, std::chrono::seconds(10)));
    EXPECT_EQ(published().back(), R"({"status":"disabled"})");

    ops->hold_device("slow", false);
    client.join();
    off.join();
    EXPECT_EQ(slow.status, 200);
    EXPECT_TRUE(discovery_at_answer) << "the discovery file outlived the running connect";
    EXPECT_FALSE(fs::exists(discovery));
    EXPECT_FALSE(fs::exists(credential));
}

TEST_F(RuntimeTest, AFailedStartIsAnErrorAndCanBeRetried) {
    fs::create_directories(discovery / "inside");
    tests::LogMark mark;
    rt->reconcile(true);
    const std::string failed =
        R"({"status":"error","message":"本地控制服务启动失败：本地控制服务发生内部错误。"})";
    EXPECT_EQ(rt->status().dump(), failed);
    EXPECT_EQ(published(), (Lines{R"({"status":"starting"})", failed}));
    const auto lines = mark.since();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("[ERROR] [local-control] 写入本地发现文件失败：")) << lines[0];
    EXPECT_EQ(lines[1], "[ERROR] [local-control] 本地控制服务启动失败：本地控制服务发生内部错误。");
    EXPECT_FALSE(fs::exists(credential)) << "the credential written for the start was revoked";

    fs::remove_all(discovery);
    rt->reconcile(true);
    EXPECT_EQ(rt->status().value("status", ""), "running");
    EXPECT_EQ(published().size(), 4u);
}

TEST_F(RuntimeTest, SwitchingOffAfterAFailedStartDeletesALeftoverDiscoveryFile) {
    fs::create_directories(root);
    tests::spit(discovery, R"({"token":"from a crashed run"})");
    fs::create_directories(credential / "inside");  // the credential cannot be written
    rt->reconcile(true);
    EXPECT_EQ(rt->status().value("status", ""), "error");
    ASSERT_TRUE(fs::exists(discovery));

    rt->reconcile(false);
    EXPECT_EQ(rt->status().dump(), R"({"status":"disabled"})");
    EXPECT_FALSE(fs::exists(discovery));
}

TEST_F(RuntimeTest, StartingOffClearsWhatAnEarlierRunLeftBehind) {
    ASSERT_TRUE(local_control::credentials::save(
        credential, *local_control::credentials::hash_token("old"), 1));
    tests::spit(discovery, R"({"token":"old"})");
    auth->replace(local_control::credentials::load(credential));
    ASSERT_TRUE(auth->has_credential());

    rt->reconcile(false);
    EXPECT_EQ(published(), Lines{R"({"status":"disabled"})"});
    EXPECT_FALSE(fs::exists(discovery));
    EXPECT_FALSE(fs::exists(credential));
    EXPECT_FALSE(auth->has_credential());
    EXPECT_EQ(made.load(), 0);
}

TEST_F(RuntimeTest, ARevokeThatFailsWhileOffIsAnError) {
    auth->replace(local_control::credentials::StoredCredential{
        1, local_control::credentials::hex(*local_control::credentials::hash_token("old")), 1});
    fs::create_directories(credential / "inside");
    tests::LogMark mark;
    rt->reconcile(false);
    const std::string message = "撤销本地控制凭据失败：本地控制服务发生内部错误。";
    EXPECT_EQ(rt->status().dump(), R"({"status":"error","message":")" + message + R"("})");
    EXPECT_EQ(mark.since(), Lines{"[ERROR] [local-control] " + message});
    EXPECT_EQ(published(), (Lines{R"({"status":"disabled"})", rt->status().dump()}));
}

TEST_F(RuntimeTest, WithoutADataFolderEveryStartFailsAtOnce) {
    auto no_auth = std::make_shared<LocalControlRuntime>(f.handle, discovery, nullptr);
    no_auth->reconcile(true);
    no_auth->reconcile(true);  // an error is retried
    auto no_discovery = std::make_shared<LocalControlRuntime>(f.handle, std::nullopt, auth);
    no_discovery->reconcile(true);
    EXPECT_EQ(published(), (Lines{R"({"status":"starting"})",
                                  R"({"status":"error","message":"无法确定本地控制凭据位置。"})",
                                  R"({"status":"starting"})",
                                  R"({"status":"error","message":"无法确定本地控制凭据位置。"})",
                                  R"({"status":"starting"})",
                                  R"({"status":"error","message":"无法确定本地发现文件位置。"})"}));
    EXPECT_EQ(made.load(), 0);
}

// The commands the Settings page calls, with the desktop's opener replaced.
class RuntimeCommands : public tests::FakeOpener {
  protected:
    void SetUp() override {
        tests::FakeOpener::SetUp();
        tests::log_folder();
        local_control::RuntimeSeams seams;
        seams.make_operations = [this](const app::AppHandle&) {
            return std::shared_ptr<local_control::ControlOperations>(ops);
        };
        local_control::set_runtime_seams(std::move(seams));
    }
    void TearDown() override {
        local_control::reset_runtime_seams();
        tests::FakeOpener::TearDown();
    }
    tests::TempDir data{"lc-commands"};
    tests::Fixture f = tests::make_fixture(data.path());
    std::shared_ptr<FakeOperations> ops = std::make_shared<FakeOperations>();
};

TEST_F(RuntimeCommands, TheDocumentationPageOpensOnlyWhileTheServiceRuns) {
    EXPECT_EQ(local_control::cmd_get_local_control_status(f.handle)->dump(),
              R"({"status":"disabled"})")
        << "before the runtime is registered";
    EXPECT_EQ(local_control::cmd_open_local_control_docs(f.handle).error(),
              app::CommandError("本地服务未运行。"));

    const auto root = data.path() / "Panelwright2";
    auto rt = std::make_shared<LocalControlRuntime>(
        f.handle, root / "orvo-local.json",
        std::make_shared<AuthManager>(root / "external-control.json", std::nullopt));
    f.handle.register_local_control(rt);

    auto stopped = local_control::cmd_open_local_control_docs(f.handle);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), app::CommandError("本地服务未运行。"));

    rt->reconcile(true);
    ASSERT_TRUE(local_control::cmd_open_local_control_docs(f.handle).has_value());
    EXPECT_EQ(recorded(), Lines{rt->status()["apiDocsUrl"].get<std::string>()});
    rt->reconcile(false);
    f.handle.register_local_control(nullptr);

    ASSERT_TRUE(local_control::cmd_open_orvo_project_page(f.handle).has_value());
    EXPECT_EQ(recorded().back(), local_control::kOrvoProjectPage);
}

TEST(LocalDocsUrl, OnlyTheTwoLoopbackFormsWithAPortAreOpened) {
    struct Row {
        const char* url;
        bool local;
    };
    const Row rows[] = {
        {"http://127.0.0.1:5000/api-docs", true},
        {"http://localhost:5000/api-docs", true},
        {"http://127.0.0.1/api-docs", false},
        {"https://127.0.0.1:5000/api-docs", false},
        {"http://127.0.0.1.evil:5000/", false},
        {"http://[::1]:5000/api-docs", false},
        {"http://LOCALHOST:5000/", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(local_control::is_local_docs_url(row.url), row.local) << row.url;
}

}  // namespace
}  // namespace lc_tests
