#pragma once
// The daily log: one file per local calendar day in the data folder's "logs" folder, one line per
// call, "{date} {HH}:{MM}:{SS}.{mmm} [{LEVEL}] [{scope}] {message}". Lines logged before the sink
// is set are dropped. Logging never fails towards the caller.
//
// A line break inside a scope or message is written as the two characters "\n" (or "\r"), so
// outside text such as device names or tool output can never forge a log line.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace logger {

struct Date {
    std::int32_t year = 1970;
    std::uint32_t month = 1;
    std::uint32_t day = 1;

    // "{:04}-{:02}-{:02}".
    std::string name() const;
    // Days from 1970-01-01 (negative before it), proleptic Gregorian.
    static std::int64_t days(const Date& d);
    // A day file's stem "YYYY-MM-DD" with a valid calendar date, else nullopt.
    static std::optional<Date> parse(std::string_view stem);

    bool operator==(const Date&) const = default;
};

struct LocalDateTime {
    Date date;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::uint32_t millisecond = 0;
};

// The current local date and time (the zone named by TZ, else the system's zone).
LocalDateTime local_now();

using Clock = std::function<LocalDateTime()>;

// One formatted line without its line feed; line breaks in scope and message escaped.
std::string format_line(const LocalDateTime& at, std::string_view level, std::string_view scope,
                        std::string_view message);

// The data root joined with "logs". Creates nothing.
std::filesystem::path log_dir(const std::filesystem::path& data_root);

// The retention sweep: deletes day files in `dir` at least `retention_days` days older than
// `today`; nullopt keeps everything. Other files and failures are ignored.
void cleanup(const std::filesystem::path& dir, const Date& today,
             std::optional<std::uint32_t> retention_days);

class LogSink {
  public:
    explicit LogSink(std::filesystem::path dir, std::optional<std::uint32_t> keep_days = 7,
                     Clock clock = local_now);
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // Formats and appends one line to the file of the line's own date, switching files (and
    // sweeping) when that date differs from the open file's.
    void write(std::string_view level, std::string_view scope, std::string_view message);
    // The retention sweep for today's date with the current retention, outside the file lock.
    void cleanup_now();

    // Retention in days; nullopt keeps every file.
    std::optional<std::uint32_t> keep_days() const;
    void set_keep_days(std::optional<std::uint32_t> days);

    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
    std::atomic<std::uint64_t> keep_days_;  // all bits set: keep every file
    Clock clock_;
    std::mutex mu_;
    std::optional<Date> current_date_;
    int fd_ = -1;
};

// The process-wide set-once sink cell.
class SinkCell {
  public:
    // Sets the sink; false (and `sink` dropped) when one is already set.
    bool set(std::unique_ptr<LogSink> sink);
    LogSink* get() const { return ptr_.load(std::memory_order_acquire); }

  private:
    // Never freed: the sink must outlive every thread and static destructor that may log.
    std::mutex mu_;
    LogSink* owned_ = nullptr;
    std::atomic<LogSink*> ptr_{nullptr};
};

extern SinkCell SINK;

// level is "INFO", "WARN" or "ERROR".
void log(std::string_view level, std::string_view scope, std::string_view message);
void info(std::string_view scope, std::string_view message);
void warn(std::string_view scope, std::string_view message);
void error(std::string_view scope, std::string_view message);

}  // namespace logger
