// The worker's side of the tunnel pipe: the status bytes, the test that the
// parent is alive and silent, and the rule for sending a failure status.
#pragma once

#include "tun/tunnel_context.h"

namespace qorl {

inline constexpr char WORKER_STATUS_RUNNING = 'R';
inline constexpr char WORKER_STATUS_CONFIG_REJECTED = 'C';
inline constexpr char WORKER_STATUS_FAILED = 'E';
inline constexpr char WORKER_STATUS_FILTER_BUSY = 'W';
inline constexpr char WORKER_STATUS_DRIVER_MISSING = 'L';
inline constexpr char WORKER_STATUS_ADAPTER_FAILED = 'A';

// The parent has not exited, the pipe can be peeked, and no byte waits on
// it. Reads nothing and never waits.
bool pipe_is_quiet(const TunnelContext &context);

// Writes the failure status, once, only when the parent process was opened,
// the status is not WORKER_STATUS_RUNNING and the pipe is quiet.
void send_final_status(const TunnelContext &context, char status);

}  // namespace qorl
