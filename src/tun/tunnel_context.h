// The record of one tunnel run, shared by every step of tunnel mode.
#pragma once

#include <windows.h>

#include "tun/bounded_path.h"
#include "tun/tunnel_argument.h"

namespace qorl {

// Every handle is stored the moment it is obtained and closed only by the
// tunnel driver's clean-up; a field that still holds its initial value was
// never obtained.
struct TunnelContext {
    HANDLE pipe;                                   // INVALID_HANDLE_VALUE until opened
    HANDLE parent_process;                         // null until opened
    HANDLE stop_event;                             // null until created
    HANDLE watchdog_thread;                        // null until started
    wchar_t install_dir[TUNNEL_PATH_CAPACITY];     // empty until verified
    wchar_t staging_dir[TUNNEL_PATH_CAPACITY];     // empty: nothing staged
    char instance_key[INSTANCE_KEY_LENGTH + 1];    // empty until set up
};

// Sets every field to its initial value.
void prepare_tunnel_context(TunnelContext &context);

}  // namespace qorl
