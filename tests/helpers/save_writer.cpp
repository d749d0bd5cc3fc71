// A child process for the crash tests of saved files: saves one file over and over through the
// program's own save call until the test kills it with SIGKILL.
//
// usage: pw_save_writer KIND PATH FIRST_GEN [PAUSE_AT]
//   KIND is "config", "credentials" or "discovery" (tests/helpers/saved_files.hpp). Writes
//   "ready\n", then saves generation FIRST_GEN, FIRST_GEN+1, ... and writes "saved {g}\n" after
//   each save returned. With PAUSE_AT = n, the n-th step of the atomic writes (counted over all
//   saves, from 1) writes "paused {step}\n" before the step runs and waits there.
// The child ends when its standard input ends, so a test that dies never leaves it writing;
// a failed save ends it with "error: {text}\n" and status 1.
#include "saved_files.hpp"

#include "foundation/fs_atomic.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <poll.h>
#include <unistd.h>

namespace {

const char* step_name(fs_atomic::Step step) {
    switch (step) {
        case fs_atomic::Step::CreateDir:
            return "create-dir";
        case fs_atomic::Step::CreateTemp:
            return "create-temp";
        case fs_atomic::Step::Write:
            return "write";
        case fs_atomic::Step::Sync:
            return "sync";
        case fs_atomic::Step::Rename:
            return "rename";
        case fs_atomic::Step::SyncDir:
            return "sync-dir";
        case fs_atomic::Step::SetPermissions:
            return "set-permissions";
    }
    return "?";
}

void say(const std::string& line) {
    std::size_t off = 0;
    while (off < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data() + off, line.size() - off);
        if (n <= 0) std::_Exit(4);
        off += static_cast<std::size_t>(n);
    }
}

// True once the test has closed our standard input (or gone).
bool stdin_ended() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::read(STDIN_FILENO, &c, 1) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: pw_save_writer KIND PATH FIRST_GEN [PAUSE_AT]\n", stderr);
        return 2;
    }
    const auto kind = tests::saved::kind_named(argv[1]);
    if (!kind) {
        std::fprintf(stderr, "unknown kind %s\n", argv[1]);
        return 2;
    }
    const std::filesystem::path path = argv[2];
    const std::uint64_t first = std::strtoull(argv[3], nullptr, 10);
    const std::uint64_t pause_at = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0;

    std::uint64_t steps = 0;
    if (pause_at > 0)
        fs_atomic::set_fault_hook(
            [&](fs_atomic::Step step, const std::filesystem::path&) -> std::optional<int> {
                if (++steps != pause_at) return std::nullopt;
                say(fmt::format("paused {}\n", step_name(step)));
                char c;
                while (::read(STDIN_FILENO, &c, 1) > 0) {
                }
                return std::nullopt;
            });

    say("ready\n");
    for (std::uint64_t g = first; !stdin_ended(); ++g) {
        if (auto saved = tests::saved::save(*kind, path, g); !saved) {
            say(fmt::format("error: {}\n", saved.error()));
            return 1;
        }
        say(fmt::format("saved {}\n", g));
    }
    return 0;
}
