// A child process for the install tests that kill an install part-way: places a payload the way
// the install step does and stops at a named step, where the test kills it with SIGKILL.
//
// usage: pw_install_step ARCHIVE STAGING SCRCPY_DIR STEP [ENTRY] [--no-exchange]
//   STEP is a step name ("entry", "extracted", "checked", "synced", "moved-aside", "swapped");
//   for "entry", ENTRY is the number of entries handled. At the step the program writes
//   "paused\n" to standard output and reads standard input until it ends. "--no-exchange" makes
//   the file system answer the atomic exchange with EINVAL, so the two-rename swap runs.
// Ends with "ok\n" (status 0) or "error: {text}\n" (status 1), removing the staging folder as
// the install step does.
#include "install/installation.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs(
            "usage: pw_install_step ARCHIVE STAGING SCRCPY_DIR STEP [ENTRY] [--no-exchange]\n",
            stderr);
        return 2;
    }
    const auto step = download::step_named(argv[4]);
    if (!step) {
        std::fprintf(stderr, "unknown step %s\n", argv[4]);
        return 2;
    }
    std::uint64_t entry = 0;
    bool no_exchange = false;
    for (int i = 5; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--no-exchange")
            no_exchange = true;
        else
            entry = std::strtoull(argv[i], nullptr, 10);
    }

    download::InstallHooks hooks;
    hooks.at = [&](download::InstallStep at, std::uint64_t n) {
        if (at != *step || (at == download::InstallStep::Entry && n != entry)) return;
        (void)!::write(STDOUT_FILENO, "paused\n", 7);
        char c;
        while (::read(STDIN_FILENO, &c, 1) > 0) {
        }
    };
    if (no_exchange)
        hooks.fault = [](download::SwapOp op) -> std::optional<int> {
            if (op == download::SwapOp::Exchange) return EINVAL;
            return std::nullopt;
        };
    download::set_install_hooks(hooks);

    std::expected<void, std::string> placed;
    {
        download::StagingGuard guard(argv[2]);
        placed = download::place_payload(argv[1], "tar.gz", argv[2], argv[3]);
    }
    const std::string line = placed ? std::string("ok\n") : "error: " + placed.error() + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
    return placed ? 0 : 1;
}
