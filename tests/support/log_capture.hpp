#pragma once
// What the code under test logged. The process log sink is set once per process, so the tests of
// one program share a sink writing into a temporary folder (removed when the process ends); a
// test marks the lines present before it acts and reads the ones written after.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tests {

// The folder the process's log sink writes into; sets the sink (keeping every file) on first use.
std::filesystem::path log_folder();
// Every log line written so far, oldest first, as written.
std::vector<std::string> all_log_lines();
// The same lines as one text, each ended by a line feed.
std::string all_log_text();

struct LogLine {
    std::string level, scope, message;
    bool operator==(const LogLine&) const = default;
};

class LogMark {
  public:
    LogMark();
    // The lines written since the mark, without the date and time: "[LEVEL] [scope] message".
    std::vector<std::string> since() const;
    // The same lines taken apart.
    std::vector<LogLine> lines() const;

  private:
    std::size_t count_;
};

}  // namespace tests
