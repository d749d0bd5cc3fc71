// SIGTERM and SIGINT as an exit request. The handler only writes one byte into a pipe (the only
// async-signal-safe thing it needs); a small thread reads it and asks the shell to exit, which
// runs the same exit request and final exit as closing the main window.
#include "app/lifecycle.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace app {

namespace {

int g_pipe[2] = {-1, -1};

void on_signal(int) {
    const int saved = errno;
    const char b = 1;
    if (g_pipe[1] >= 0) (void)!::write(g_pipe[1], &b, 1);
    errno = saved;
}

}  // namespace

bool install_exit_signal_handlers(const AppHandle& handle) {
    static std::mutex mu;
    static bool installed = false;
    std::lock_guard lk(mu);
    if (installed) return true;
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return false;
    // The reader first, so no signal is ever written into a pipe nobody drains.
    try {
        std::thread([handle, fd = g_pipe[0]] {
            char b;
            bool asked = false;
            for (;;) {
                ssize_t n = ::read(fd, &b, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                // A second signal while the exit runs changes nothing.
                if (!asked) {
                    asked = true;
                    handle.shell().request_exit(0);
                }
            }
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &sa, nullptr) != 0 || ::sigaction(SIGINT, &sa, nullptr) != 0) return false;
    installed = true;
    return true;
}

}  // namespace app
