// The first step of tunnel mode: before one byte is read from the parent,
// prove who the parent is and where the worker runs.
#pragma once

#include "tun/tunnel_context.h"

namespace qorl {

// Whether the worker's own token is elevated: open_tunnel's first step, and
// the driver's, before it sets up anything of its own.
bool worker_is_elevated();

// Takes a freshly prepared context. On true the worker is elevated, pipe and
// parent_process hold the connected pipe and the live parent, install_dir is
// the verified working directory, the environment holds only its '=' entries,
// "SystemRoot" and "WINDIR", and instance_key holds the key. On false the
// context may hold handles and a path, which the caller releases.
bool open_tunnel(TunnelContext &context, const char *argument);

}  // namespace qorl
