#pragma once
// A process as /proc/{pid}/stat shows it, for tests that check what became of a child.
#include <optional>

namespace tests {

struct ProcStat {
    char state = '?';  // "R", "S", "Z" (ended, not yet reaped), "X" …
    int ppid = 0;
    int pgrp = 0;
};

// None once the process is gone (or /proc cannot be read).
std::optional<ProcStat> proc_stat(int pid);

// The processes of process group `pgrp` that have not ended (zombies do not count).
int live_in_group(int pgrp);

}  // namespace tests
