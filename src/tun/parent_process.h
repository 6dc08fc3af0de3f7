// Opening the parent named by the tunnel argument, also when it runs as
// another account than the elevated worker.
#pragma once

#include <windows.h>

#include "tun/tunnel_context.h"

namespace qorl {

// Stores the handle in parent_process and requires the process to be
// running. Only where the plain open is denied and the token holds
// SeDebugPrivilege is the privilege enabled for a second open. Afterwards,
// whether the open worked or not and whoever enabled the privilege (a
// launcher may start the worker with it enabled), it is removed from the
// token: false if that fails.
bool open_parent_process(TunnelContext &context, DWORD process_id);

}  // namespace qorl
