#include "tun/tunnel_context.h"

#include <cstring>

namespace qorl {

void prepare_tunnel_context(TunnelContext &context) {
    context.pipe = INVALID_HANDLE_VALUE;
    context.parent_process = nullptr;
    context.stop_event = nullptr;
    context.watchdog_thread = nullptr;
    std::memset(context.install_dir, 0, sizeof context.install_dir);
    std::memset(context.staging_dir, 0, sizeof context.staging_dir);
    std::memset(context.instance_key, 0, sizeof context.instance_key);
}

}  // namespace qorl
