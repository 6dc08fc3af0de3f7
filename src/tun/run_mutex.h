// "qorl-tun\qorl-tun-run" in the staging namespace (staging_namespace.h):
// held by a tunnel worker from its elevation check to the end of its
// clean-up, so that one worker at a time sweeps stale staging directories.
// What keeps the sweep off a live run's directory is that run's claim
// (staging_claim.h), not this mutex. In the namespace, so that no standard
// user's object of that name can keep every run from sweeping.
#pragma once

#include <windows.h>

namespace qorl {

struct RunMutex {
    HANDLE handle;   // null: not opened
    bool held;
};

// Never waits; the staging namespace must be open. Not held when another
// process holds it, or when it cannot be created or opened: the run goes on
// either way, only without the removal of stale staging directories. A
// mutex abandoned by a worker that was ended counts as held.
void acquire_run_mutex(RunMutex &mutex);
void release_run_mutex(RunMutex &mutex);

}  // namespace qorl
