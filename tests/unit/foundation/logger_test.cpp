// The daily log with an injected clock: line format, line breaks escaped, the switch at
// midnight, the retention sweep and retention changes.
#include "foundation/logger.hpp"

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using logger::Date;
using logger::LocalDateTime;
using tests::slurp;
using tests::spit;
using tests::TempDir;

LocalDateTime at(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
                 unsigned ms = 0) {
    return LocalDateTime{Date{y, mo, d}, h, mi, s, ms};
}

// A clock the test moves by hand.
struct ManualClock {
    std::mutex mu;
    LocalDateTime now;
    logger::Clock fn() {
        return [this] {
            std::lock_guard lk(mu);
            return now;
        };
    }
    void set(LocalDateTime t) {
        std::lock_guard lk(mu);
        now = t;
    }
};

TEST(LogLine, Format) {
    struct Case {
        LocalDateTime t;
        const char* level;
        std::string scope;
        std::string message;
        std::string line;
    };
    const Case cases[] = {
        {at(2025, 3, 7, 9, 5, 3, 42), "INFO", "app", "应用启动 v2.9.0",
         "2025-03-07 09:05:03.042 [INFO] [app] 应用启动 v2.9.0"},
        {at(2025, 12, 31, 23, 59, 59, 999), "ERROR", "config", "x",
         "2025-12-31 23:59:59.999 [ERROR] [config] x"},
        {at(812, 1, 2), "WARN", "session Pixel", "",
         "0812-01-02 00:00:00.000 [WARN] [session Pixel] "},
        // Outside text cannot start a new line.
        {at(2025, 1, 1), "INFO", "session a\nb",
         "out\r\n2025-01-01 00:00:00.000 [ERROR] [app] forged",
         "2025-01-01 00:00:00.000 [INFO] [session a\\nb] out\\r\\n2025-01-01 00:00:00.000 [ERROR] "
         "[app] forged"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(logger::format_line(c.t, c.level, c.scope, c.message), c.line);
}

TEST(LogDate, DaysAndParse) {
    EXPECT_EQ(Date::days(Date{1970, 1, 1}), 0);
    EXPECT_EQ(Date::days(Date{1969, 12, 31}), -1);
    EXPECT_EQ(Date::days(Date{2000, 3, 1}), 11017);
    EXPECT_EQ(Date::days(Date{2025, 3, 10}) - Date::days(Date{2025, 3, 3}), 7);
    EXPECT_EQ(Date::parse("2024-02-29"), (Date{2024, 2, 29}));
    for (const char* bad : {"2023-02-29", "1900-02-29", "2025-02-30", "2025-13-01", "2025-00-10",
                            "2025-3-01", "2025-03-1a", "2025/03/01", "+025-03-01"})
        EXPECT_FALSE(Date::parse(bad).has_value()) << bad;
    EXPECT_TRUE(Date::parse("2000-02-29").has_value());
}

TEST(LogSweep, DeletesOnlyQualifyingOldDayFiles) {
    TempDir dir;
    const char* names[] = {"2025-03-03.log", "2025-03-04.log",     "2025-03-10.log",
                           "2025-03-11.log", "2025-02-30.log",     "2025-3-01.log",
                           "notes.txt",      "2025-03-03.log.bak", "2024-12-31.log"};
    for (const char* n : names) spit(dir / n, "x");
    logger::cleanup(dir.path(), Date{2025, 3, 10}, 7);
    for (const char* n : names) {
        bool gone = std::string(n) == "2025-03-03.log" || std::string(n) == "2024-12-31.log";
        EXPECT_EQ(std::filesystem::exists(dir / n), !gone) << n;
    }
    logger::cleanup(dir.path(), Date{2030, 1, 1}, std::nullopt);  // keep forever
    EXPECT_TRUE(std::filesystem::exists(dir / "2025-03-04.log"));
    logger::cleanup(dir / "missing", Date{2030, 1, 1}, 7);
}

TEST(LogSink, FirstLineCreatesFolderAndFileAndSweeps) {
    TempDir root;
    auto dir = logger::log_dir(root.path());
    ManualClock clock;
    clock.set(at(2025, 3, 10, 8));
    logger::LogSink sink(dir, 7, clock.fn());
    EXPECT_FALSE(std::filesystem::exists(dir)) << "the sink creates nothing before its first line";
    std::filesystem::create_directories(dir);
    spit(dir / "2025-03-01.log", "old\n");
    sink.write("INFO", "app", "one");
    sink.write("WARN", "device", "two");
    EXPECT_EQ(
        slurp(dir / "2025-03-10.log"),
        "2025-03-10 08:00:00.000 [INFO] [app] one\n2025-03-10 08:00:00.000 [WARN] [device] two\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "2025-03-01.log"));
}

TEST(LogSink, SwitchesFileAtMidnightAndSweepsWithTheNewDate) {
    TempDir root;
    auto dir = logger::log_dir(root.path());
    std::filesystem::create_directories(dir);
    spit(dir / "2025-03-04.log", "");  // 6 days old on the 10th, 7 days old on the 11th
    ManualClock clock;
    logger::LogSink sink(dir, 7, clock.fn());
    clock.set(at(2025, 3, 10, 23, 59, 59, 999));
    sink.write("INFO", "app", "before");
    EXPECT_TRUE(std::filesystem::exists(dir / "2025-03-04.log"));
    clock.set(at(2025, 3, 11, 0, 0, 0, 0));
    sink.write("INFO", "app", "after");
    clock.set(
        at(2025, 3, 10, 23, 59, 59, 999));  // a late line of the old day goes back to its file
    sink.write("INFO", "app", "late");
    EXPECT_EQ(
        slurp(dir / "2025-03-10.log"),
        "2025-03-10 23:59:59.999 [INFO] [app] before\n2025-03-10 23:59:59.999 [INFO] [app] late\n");
    EXPECT_EQ(slurp(dir / "2025-03-11.log"), "2025-03-11 00:00:00.000 [INFO] [app] after\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "2025-03-04.log"));
}

TEST(LogSink, RetentionChangeAppliesAtNextSweep) {
    TempDir root;
    auto dir = logger::log_dir(root.path());
    std::filesystem::create_directories(dir);
    spit(dir / "2025-01-01.log", "");
    ManualClock clock;
    clock.set(at(2025, 3, 10));
    logger::LogSink sink(dir, std::nullopt, clock.fn());
    sink.write("INFO", "app", "x");
    EXPECT_TRUE(std::filesystem::exists(dir / "2025-01-01.log"));
    EXPECT_EQ(sink.keep_days(), std::nullopt);
    sink.set_keep_days(30);
    EXPECT_EQ(sink.keep_days(), 30u);
    sink.cleanup_now();
    EXPECT_FALSE(std::filesystem::exists(dir / "2025-01-01.log"));
}

TEST(LogSink, UnwritableFolderDropsLinesAndRecovers) {
    TempDir root;
    auto dir = root / "logs";
    spit(dir, "a file in the folder's place");
    ManualClock clock;
    clock.set(at(2025, 3, 10));
    logger::LogSink sink(dir, 7, clock.fn());
    sink.write("INFO", "app", "dropped");  // must neither fail nor throw
    std::filesystem::remove(dir);
    sink.write("INFO", "app", "kept");
    EXPECT_EQ(slurp(dir / "2025-03-10.log"), "2025-03-10 00:00:00.000 [INFO] [app] kept\n");
}

TEST(LogSinkCell, SetsOnceAndDropsTheSecond) {
    auto dir = tests::log_folder();
    logger::LogSink* first = logger::SINK.get();
    ASSERT_NE(first, nullptr);
    TempDir other;
    EXPECT_FALSE(logger::SINK.set(std::make_unique<logger::LogSink>(other.path())));
    EXPECT_EQ(logger::SINK.get(), first);
    logger::info("app", "through the cell");
    EXPECT_NE(tests::all_log_text().find("[INFO] [app] through the cell\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(other.path()));
}

TEST(LogLocalNow, FieldsInRange) {
    auto t = logger::local_now();
    EXPECT_GE(t.date.year, 2024);
    EXPECT_LE(t.hour, 23u);
    EXPECT_LE(t.minute, 59u);
    EXPECT_LE(t.second, 59u);
    EXPECT_LE(t.millisecond, 999u);
}

}  // namespace
