// The update pattern, the write gate and the blocking runner.
#include "context/config_update.hpp"
#include "context/run_blocking.hpp"
#include "foundation/config_json.hpp"
#include "foundation/fs_atomic.hpp"

#include "support/config_fixture.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <latch>
#include <thread>

namespace {

using config::AppConfig;
using tests::slurp;
using tests::TempDir;
using ui_message::UserError;

using Fixture = tests::ConfigFixture;

AppConfig with_device() {
    return tests::config_with_device();
}

auto rename_to(std::string alias) {
    return [alias](AppConfig& c) -> std::expected<void, UserError> {
        c.devices.at(0).alias = alias;
        return {};
    };
}

TEST(UpdatePattern, RevisionRisesOnlyWhenTheDeviceDomainChanges) {
    Fixture f(with_device());
    auto same = config::mutate_and_persist(f.handle, rename_to("Phone"));
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(f.memory().deviceList.revision, 5u);
    auto other = config::mutate_and_persist(f.handle, rename_to("Tablet"));
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(f.memory().deviceList.revision, 6u);
    EXPECT_EQ(config::load_config_from(f.file).value(), f.memory());
}

TEST(UpdatePattern, RevisionSaturates) {
    AppConfig c = with_device();
    c.deviceList.revision = std::numeric_limits<std::uint64_t>::max();
    Fixture f(c);
    ASSERT_TRUE(config::mutate_and_persist(f.handle, rename_to("X")).has_value());
    EXPECT_EQ(f.memory().deviceList.revision, std::numeric_limits<std::uint64_t>::max());
}

TEST(UpdatePattern, FailedWriteLeavesMemoryFileAndRevisionUnchanged) {
    Fixture f(with_device());
    const std::string file_before = slurp(f.file);
    const AppConfig memory_before = f.memory();
    fs_atomic::set_fault_hook(
        [](fs_atomic::Step s, const std::filesystem::path&) -> std::optional<int> {
            return s == fs_atomic::Step::CreateTemp ? std::optional<int>(EACCES) : std::nullopt;
        });
    auto r = config::mutate_and_persist(f.handle, rename_to("Tablet"));
    fs_atomic::set_fault_hook({});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), config::save_failed(fs_atomic::os_error_text(EACCES)));
    EXPECT_EQ(r.error().to_json().dump(),
              R"j({"code":"config.saveFailed","detail":"Permission denied (os error 13)"})j");
    EXPECT_EQ(f.memory(), memory_before);
    EXPECT_EQ(slurp(f.file), file_before);
}

TEST(UpdatePattern, FailedChangeWritesNothingAndNoPathIsSaveFailed) {
    Fixture f(with_device());
    auto r =
        config::mutate_and_persist(f.handle, [](AppConfig& c) -> std::expected<void, UserError> {
            c.devices.clear();
            return std::unexpected(UserError::make("device.notFound"));
        });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "device.notFound");
    EXPECT_EQ(f.memory().devices.size(), 1u);

    f.shell->set_data_dir(std::nullopt);
    auto n = config::mutate_and_persist(f.handle, rename_to("Y"));
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error(), config::save_failed("no per-user data directory"));
}

TEST(WriteGate, WritersRunOneAtATimeInArrivalOrder) {
    Fixture f(with_device());
    constexpr int kWriters = 8;
    std::mutex mu;
    std::vector<int> order;
    std::latch release_first(1);
    std::vector<std::thread> threads;
    for (int k = 0; k < kWriters; ++k) {
        const auto queued_before = config::with_config_write.GATE.queued();
        threads.emplace_back([&, k] {
            auto r = config::mutate_and_persist_async(
                f.handle, [&, k](AppConfig& c) -> std::expected<void, UserError> {
                    if (k == 0) release_first.wait();
                    std::lock_guard lk(mu);
                    order.push_back(k);
                    // Each cycle starts from what the previous one left.
                    c.devices.at(0).alias += std::to_string(k);
                    return {};
                });
            EXPECT_TRUE(r.has_value());
        });
        // Let writer k take its ticket before the next one arrives.
        while (config::with_config_write.GATE.queued() == queued_before) std::this_thread::yield();
    }
    release_first.count_down();
    for (auto& t : threads) t.join();
    std::vector<int> expected(kWriters);
    for (int k = 0; k < kWriters; ++k) expected[k] = k;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(f.memory().devices.at(0).alias, "Phone01234567");
    EXPECT_EQ(f.memory().deviceList.revision, 5u + kWriters);
}

TEST(RunBlocking, FailedTaskBecomesTheFailureTextInTheWorksErrorType) {
    auto text = download::run_blocking(
        []() -> std::expected<int, std::string> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "后台任务执行失败：boom");
    auto user = download::run_blocking(
        []() -> std::expected<int, UserError> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(user.has_value());
    EXPECT_EQ(user.error(), UserError::from("后台任务执行失败：boom"));
    auto ok = download::run_blocking([]() -> std::expected<int, UserError> { return 7; });
    EXPECT_EQ(ok.value(), 7);
    auto gated = config::with_config_write(
        []() -> std::expected<int, UserError> { throw std::logic_error("x"); });
    EXPECT_EQ(gated.error().code, "error.internal");
}

// The failure's text is taken where the work failed: its exception never reaches the waiting
// thread (the message is read on the pool thread, before the exception is gone).
TEST(RunBlocking, AFailureBecomesItsTextOnThePoolThread) {
    struct Failure : std::exception {
        std::thread::id* read_on;
        explicit Failure(std::thread::id* where) : read_on(where) {}
        const char* what() const noexcept override {
            *read_on = std::this_thread::get_id();
            return "boom";
        }
    };
    std::thread::id ran_on, read_on;
    auto r = download::run_blocking([&]() -> std::expected<int, std::string> {
        ran_on = std::this_thread::get_id();
        throw Failure(&read_on);
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "后台任务执行失败：boom");
    EXPECT_NE(ran_on, std::this_thread::get_id()) << "the work ran on the pool";
    EXPECT_EQ(read_on, ran_on) << "the message was read on the thread that threw";
}

}  // namespace
