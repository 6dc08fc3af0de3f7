// The privileged tunnel mode, --worker-win-tun-v1 ARGUMENT.
#pragma once

namespace qorl {

// Runs the whole tunnel mode and returns the exit status (0, 65, 69 or 70).
int run_tun_worker(const char *argument);

}  // namespace qorl
