// Starting, watching and stopping the core in tunnel mode.
#pragma once

#include <windows.h>

#include "tun/tunnel_context.h"

namespace qorl {

// Starts the core with the screened configuration, retrying the passing
// failure classes after growing delays. WORKER_STATUS_RUNNING when the core
// runs, else the status letter of the failure; WORKER_STATUS_FAILED also for
// a stop requested before a start call returned. When that start succeeded,
// started_core_abandoned is set: the core runs, and the caller wipes the
// text and then stops it.
char start_core_with_retry(const char *config_text, const TunnelContext &context, bool &started_core_abandoned);

// The watchdog thread: takes the TunnelContext, returns 0, or ends the whole
// process with EX_SOFTWARE when the main thread does not finish in time
// after a stop was requested.
DWORD WINAPI watch_parent(LPVOID context);

// The main thread's wait while the core runs: until a stop is requested or
// the core stops by itself.
void run_core_until_stop_requested();

// The final stop: EX_OK, or EX_SOFTWARE when the core reports an error.
int stop_core();

}  // namespace qorl
