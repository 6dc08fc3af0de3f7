// "Global\qorl-tun-run": held by a tunnel worker from its elevation check to
// the end of its clean-up, so that one worker at a time sweeps stale staging
// directories. What keeps the sweep off a live run's directory is that run's
// claim (staging_claim.h), not this mutex.
#pragma once

#include <windows.h>

namespace qorl {

struct RunMutex {
    HANDLE handle;   // null: not opened
    bool held;
};

// Never waits. Not held when another process holds it, or when it cannot be
// created or opened (another account may have made it with a DACL that shuts
// this worker out): the run goes on either way, only without the removal of
// stale staging directories. A mutex abandoned by a worker that was ended
// counts as held.
void acquire_run_mutex(RunMutex &mutex);
void release_run_mutex(RunMutex &mutex);

}  // namespace qorl
