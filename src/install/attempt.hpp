#pragma once
// The outcome of one channel attempt that did not succeed.
#include <string>
#include <utility>

namespace download {

// A failed attempt: the cause as the user reads it and whether the channel itself is at fault.
struct AttemptFailure {
    std::string message;
    // Set when the request did not reach the server (no connection was set up, or a time-out
    // expired before the response arrived): the channel loop keeps the channel out for the rest
    // of the run.
    bool sticky = false;

    bool operator==(const AttemptFailure&) const = default;
};

// Failed (with its AttemptFailure), skipped by the user or cancelled by the user.
struct AttemptError {
    enum class Kind { Failed, Skipped, Cancelled };
    Kind kind = Kind::Failed;
    AttemptFailure failure;  // meaningful for Failed only

    static AttemptError failed(AttemptFailure f) { return {Kind::Failed, std::move(f)}; }
    static AttemptError skipped() { return {Kind::Skipped, {}}; }
    static AttemptError cancelled() { return {Kind::Cancelled, {}}; }

    bool is_failed() const { return kind == Kind::Failed; }
    bool is_skipped() const { return kind == Kind::Skipped; }
    bool is_cancelled() const { return kind == Kind::Cancelled; }

    bool operator==(const AttemptError&) const = default;
};

}  // namespace download
