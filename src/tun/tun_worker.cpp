#include "tun/tun_worker.h"

#include "main/worker_protocol.h"
#include "tun/connection_setup.h"
#include "tun/pipe_protocol.h"
#include "tun/tunnel_context.h"

namespace qorl {

namespace {

// The clean-up of every run: the failure status if one is due, then the
// handles, the watchdog's before the pipe and the parent.
void finish_tunnel_run(TunnelContext &context, char status) {
    send_final_status(context, status);
    if (context.stop_event != nullptr) SetEvent(context.stop_event);
    if (context.watchdog_thread != nullptr) {
        WaitForSingleObject(context.watchdog_thread, INFINITE);
        CloseHandle(context.watchdog_thread);
    }
    if (context.stop_event != nullptr) CloseHandle(context.stop_event);
    if (context.pipe != INVALID_HANDLE_VALUE) CloseHandle(context.pipe);
    if (context.parent_process != nullptr) CloseHandle(context.parent_process);
}

}  // namespace

int run_tun_worker(const char *argument) {
    TunnelContext context;
    prepare_tunnel_context(context);
    const char status = WORKER_STATUS_FAILED;
    const int exit_status = EX_DATAERR;

    // The request, its screening, the geo staging and the core run follow
    // the connection setup; until they exist a set-up run ends as one whose
    // request could not be read.
    open_tunnel(context, argument);

    finish_tunnel_run(context, status);
    return exit_status;
}

}  // namespace qorl
