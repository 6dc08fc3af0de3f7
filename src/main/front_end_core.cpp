#include "main/front_end_core.h"

#include <cstdio>

#include "core/core_api.h"
#include "main/worker_protocol.h"

namespace qorl {

int open_core_for_front_end(char **version) {
    *version = nullptr;
    if (!load_core_library() || !resolve_core_exports()) {
        std::fputs("QORL worker: bundled library missing or incompatible\n", stderr);
        return EX_UNAVAILABLE;
    }
    // A library without a version text or marker gets no message.
    *version = verify_core_build();
    return *version ? EX_OK : EX_UNAVAILABLE;
}

}  // namespace qorl
