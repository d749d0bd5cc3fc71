#include "session/output.hpp"

#include "session/registry.hpp"

#include <poll.h>
#include <pthread.h>

#include <system_error>

namespace session {

namespace {

// How often a quiet reader looks whether it is asked to stop.
constexpr int kPollMs = 200;

void drain(std::stop_token stop, runtime::PipeReader out, runtime::PipeReader err,
           const std::shared_ptr<LogRing>& ring, const std::string& source) {
    pthread_setname_np(pthread_self(), "pw-session-out");
    std::string pending_out, pending_err;
    auto to_ring = [&](std::string line) {
        push_log(*ring, source, LogLevel::Info, std::move(line));
    };
    while (!stop.stop_requested() && (out.open() || err.open())) {
        pollfd fds[2];
        nfds_t n = 0;
        if (out.open()) fds[n++] = {out.fd(), POLLIN, 0};
        if (err.open()) fds[n++] = {err.fd(), POLLIN, 0};
        const int r = ::poll(fds, n, kPollMs);
        if (r < 0 && errno != EINTR) break;
        for (auto* p : {&out, &err}) {
            if (!p->open()) continue;
            std::string& pending = p == &out ? pending_out : pending_err;
            // Whatever is there now; a read error ends that pipe like its close.
            (void)p->read_available(pending);
            take_lines(pending, to_ring);
        }
    }
    // A last line without its line end still belongs to the session.
    for (auto* pending : {&pending_out, &pending_err})
        if (!pending->empty()) to_ring(text::utf8_lossy(*pending));
}

}  // namespace

std::expected<void, std::string> start_output_reader(ChildSlot& slot, runtime::PipeReader out,
                                                     runtime::PipeReader err,
                                                     std::shared_ptr<LogRing> ring,
                                                     std::string source) {
    try {
        slot.reader =
            std::jthread([out = std::move(out), err = std::move(err), ring = std::move(ring),
                          source = std::move(source)](std::stop_token stop) mutable {
                drain(stop, std::move(out), std::move(err), ring, source);
            });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    return {};
}

}  // namespace session
