#include "foundation/logger.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace logger {

namespace {

constexpr std::uint64_t KEEP_FOREVER = std::numeric_limits<std::uint64_t>::max();

std::uint64_t encode_keep(std::optional<std::uint32_t> days) {
    return days ? *days : KEEP_FOREVER;
}
std::optional<std::uint32_t> decode_keep(std::uint64_t v) {
    if (v == KEEP_FOREVER) return std::nullopt;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

bool leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::uint32_t month_len(std::int64_t y, std::uint32_t m) {
    static constexpr std::uint32_t len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : len[m - 1];
}

void append_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
}

bool digits_only(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Creates `dir` and its missing ancestors owner-only (the data folder holds secrets; a log line
// may be the first thing to create it).
bool make_private_dirs(const std::filesystem::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (dir.has_parent_path() && dir.parent_path() != dir && !make_private_dirs(dir.parent_path()))
        return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string Date::name() const {
    return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::int64_t Date::days(const Date& d) {
    // days_from_civil
    std::int64_t y = d.year;
    const std::int64_t m = d.month;
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::optional<Date> Date::parse(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    auto y = s.substr(0, 4), m = s.substr(5, 2), d = s.substr(8, 2);
    if (!digits_only(y) || !digits_only(m) || !digits_only(d)) return std::nullopt;
    Date out{std::stoi(std::string(y)), static_cast<std::uint32_t>(std::stoul(std::string(m))),
             static_cast<std::uint32_t>(std::stoul(std::string(d)))};
    if (out.month < 1 || out.month > 12) return std::nullopt;
    if (out.day < 1 || out.day > month_len(out.year, out.month)) return std::nullopt;
    return out;
}

LocalDateTime local_now() {
    auto now = std::chrono::system_clock::now();
    auto since = now.time_since_epoch();
    auto secs = std::chrono::floor<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
    std::time_t t = static_cast<std::time_t>(secs.count());
    // The zone rules are looked at again at most once a second per thread: tzset() re-reads the
    // zone file's status on every call, which would cost a system call per log line.
    thread_local std::optional<std::chrono::steady_clock::time_point> last_zone_look;
    const auto mono = std::chrono::steady_clock::now();
    if (!last_zone_look || mono - *last_zone_look >= std::chrono::seconds(1)) {
        ::tzset();
        last_zone_look = mono;
    }
    std::tm tm{};
    ::localtime_r(&t, &tm);
    LocalDateTime out;
    out.date = Date{tm.tm_year + 1900, static_cast<std::uint32_t>(tm.tm_mon + 1),
                    static_cast<std::uint32_t>(tm.tm_mday)};
    out.hour = static_cast<std::uint32_t>(tm.tm_hour);
    out.minute = static_cast<std::uint32_t>(tm.tm_min);
    out.second = static_cast<std::uint32_t>(std::min(tm.tm_sec, 59));
    out.millisecond = static_cast<std::uint32_t>(nanos / 1'000'000);
    return out;
}

std::string format_line(const LocalDateTime& at, std::string_view level, std::string_view scope,
                        std::string_view message) {
    std::string line = fmt::format("{} {:02}:{:02}:{:02}.{:03} [{}] [", at.date.name(), at.hour,
                                   at.minute, at.second, at.millisecond, level);
    line.reserve(line.size() + scope.size() + message.size() + 8);
    append_escaped(line, scope);
    line += "] ";
    append_escaped(line, message);
    return line;
}

std::filesystem::path log_dir(const std::filesystem::path& data_root) {
    return data_root / "logs";
}

void cleanup(const std::filesystem::path& dir, const Date& today,
             std::optional<std::uint32_t> retention) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    if (!retention) return;
    const std::int64_t today_days = Date::days(today);
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (name.size() != 14 || !name.ends_with(".log")) continue;
        auto date = Date::parse(std::string_view(name).substr(0, 10));
        if (!date) continue;
        if (today_days - Date::days(*date) >= static_cast<std::int64_t>(*retention)) {
            std::error_code rm;
            std::filesystem::remove(it->path(), rm);
        }
    }
}

LogSink::LogSink(std::filesystem::path dir, std::optional<std::uint32_t> keep_days, Clock clock)
    : dir_(std::move(dir)),
      keep_days_(encode_keep(keep_days)),
      clock_(clock ? std::move(clock) : Clock(local_now)) {}

LogSink::~LogSink() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint32_t> LogSink::keep_days() const {
    return decode_keep(keep_days_.load());
}

void LogSink::set_keep_days(std::optional<std::uint32_t> days) {
    keep_days_.store(encode_keep(days));
}

void LogSink::cleanup_now() {
    cleanup(dir_, clock_().date, keep_days());
}

void LogSink::write(std::string_view level, std::string_view scope, std::string_view message) {
    const LocalDateTime at = clock_();
    std::string line = format_line(at, level, scope, message);
    line += '\n';

    std::lock_guard lk(mu_);
    if (fd_ < 0 || !current_date_ || !(*current_date_ == at.date)) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        current_date_.reset();
        if (make_private_dirs(dir_)) {
            const auto path = dir_ / (at.date.name() + ".log");
            int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            if (fd >= 0) {
                fd_ = fd;
                current_date_ = at.date;
            }
        }
        cleanup(dir_, at.date, keep_days());
        if (fd_ < 0) return;
    }
    // One write per line: the line and its line feed reach the file together.
    std::size_t off = 0;
    while (off < line.size()) {
        ssize_t n = ::write(fd_, line.data() + off, line.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd_);
            fd_ = -1;
            current_date_.reset();
            return;
        }
        off += static_cast<std::size_t>(n);
    }
}

bool SinkCell::set(std::unique_ptr<LogSink> sink) {
    std::lock_guard lk(mu_);
    if (owned_) return false;
    if (!sink) return false;
    owned_ = sink.release();
    ptr_.store(owned_, std::memory_order_release);
    return true;
}

SinkCell SINK;

void log(std::string_view level, std::string_view scope, std::string_view message) {
    if (LogSink* s = SINK.get()) s->write(level, scope, message);
}

void info(std::string_view scope, std::string_view message) {
    log("INFO", scope, message);
}
void warn(std::string_view scope, std::string_view message) {
    log("WARN", scope, message);
}
void error(std::string_view scope, std::string_view message) {
    log("ERROR", scope, message);
}

}  // namespace logger
