#pragma once
// Draining a session's output: one thread per session reads the child's standard output and
// standard error as they come, line by line, into the session's log ring (and the day's log).
#include "context/session_types.hpp"
#include "runtime/child_process.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace session {

// Splits complete lines off `pending` (ended by "\n", a "\r" before it removed) and hands each
// to `sink`; what follows the last line end stays in `pending`. Bytes that are not UTF-8 become
// U+FFFD: a line is never dropped for them.
template <class Sink>
void take_lines(std::string& pending, Sink&& sink);

// Starts the reader over the two pipes (moved out of the child) into `ring` under the log
// source `source`; it runs until both pipes are closed or the slot asks it to stop. The thread
// is stored in `slot.reader`. Fails with the OS text when no thread could be started.
std::expected<void, std::string> start_output_reader(ChildSlot& slot, runtime::PipeReader out,
                                                     runtime::PipeReader err,
                                                     std::shared_ptr<LogRing> ring,
                                                     std::string source);

}  // namespace session

#include "foundation/text.hpp"

template <class Sink>
void session::take_lines(std::string& pending, Sink&& sink) {
    std::size_t start = 0;
    for (;;) {
        const auto nl = pending.find('\n', start);
        if (nl == std::string::npos) break;
        std::size_t end = nl;
        if (end > start && pending[end - 1] == '\r') --end;
        sink(text::utf8_lossy(std::string_view(pending).substr(start, end - start)));
        start = nl + 1;
    }
    pending.erase(0, start);
}
