#include "tun/pipe_protocol.h"

namespace qorl {

bool pipe_is_quiet(const TunnelContext &context) {
    if (WaitForSingleObject(context.parent_process, 0) != WAIT_TIMEOUT) return false;
    DWORD available = 0;
    if (!PeekNamedPipe(context.pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    return available == 0;
}

void send_final_status(const TunnelContext &context, char status) {
    if (context.parent_process == nullptr || status == WORKER_STATUS_RUNNING) return;
    if (!pipe_is_quiet(context)) return;
    DWORD written = 0;
    // The parent may be gone by now; there is no one left to tell.
    WriteFile(context.pipe, &status, 1, &written, nullptr);
}

}  // namespace qorl
