#include "tun/run_supervision.h"

#include "core/core_api.h"
#include "main/worker_protocol.h"
#include "tun/pipe_protocol.h"
#include "tun/start_error_class.h"
#include "tun/stop_flag.h"

namespace qorl {

namespace {

constexpr DWORD RETRY_DELAYS_MS[] = {750, 1500, 2250};
constexpr unsigned MAX_RETRIES = sizeof RETRY_DELAYS_MS / sizeof RETRY_DELAYS_MS[0];
constexpr DWORD WATCHDOG_POLL_MS = 100;
constexpr DWORD RUN_POLL_MS = 100;
constexpr DWORD WATCHDOG_GRACE_MS = 12000;

}  // namespace

char start_core_with_retry(const char *config_text, const TunnelContext &context, bool &started_core_abandoned) {
    started_core_abandoned = false;
    if (stop_requested()) return WORKER_STATUS_FAILED;
    for (unsigned attempt = 0;; ++attempt) {
        // Anything the parent sends now, or its exit, abandons the start.
        if (!pipe_is_quiet(context)) return WORKER_STATUS_FAILED;
        char *error_text = core_api.xray_start(config_text);
        if (!error_text) {
            if (!stop_requested()) return WORKER_STATUS_RUNNING;
            // Asked to stop while the start ran: a start given up, never 'R';
            // this core did start, and the caller stops it once the text is
            // wiped.
            started_core_abandoned = true;
            return WORKER_STATUS_FAILED;
        }

        char start_class = classify_start_error(error_text);
        core_api.free_string(error_text);
        if (!is_retried_start_class(start_class) || attempt >= MAX_RETRIES) return start_class;

        char *stop_error = core_api.xray_stop();
        if (stop_error) {
            core_api.free_string(stop_error);
            return start_class;
        }
        Sleep(RETRY_DELAYS_MS[attempt]);
        if (stop_requested()) return WORKER_STATUS_FAILED;
    }
}

DWORD WINAPI watch_parent(LPVOID parameter) {
    const TunnelContext &context = *static_cast<const TunnelContext *>(parameter);
    while (WaitForSingleObject(context.stop_event, WATCHDOG_POLL_MS) == WAIT_TIMEOUT) {
        // A stop that a console event asked for gets the same grace period.
        if (pipe_is_quiet(context) && !stop_requested()) continue;
        request_stop();
        // The main thread now has the grace period to stop the core and set
        // the event; a core whose stop hangs must not keep the tunnel up.
        if (WaitForSingleObject(context.stop_event, WATCHDOG_GRACE_MS) == WAIT_TIMEOUT)
            TerminateProcess(GetCurrentProcess(), EX_SOFTWARE);
        return 0;
    }
    return 0;
}

void run_core_until_stop_requested() {
    while (!stop_requested() && core_api.xray_is_running() != 0) Sleep(RUN_POLL_MS);
}

int stop_core() {
    char *stop_error = core_api.xray_stop();
    if (!stop_error) return EX_OK;
    core_api.free_string(stop_error);
    return EX_SOFTWARE;
}

}  // namespace qorl
