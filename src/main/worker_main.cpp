#include "main/worker_main.h"

#include <cstdio>
#include <cstring>

#include "core/core_api.h"
#include "main/front_end_core.h"
#include "main/stdin_worker.h"
#include "main/worker_protocol.h"
#include "tun/tun_worker.h"

namespace qorl {

namespace {

bool is_argument(const char *argument, const char *expected) {
    return std::strcmp(argument, expected) == 0;
}

int run_identify() {
    char *version = nullptr;
    int status = open_core_for_front_end(&version);
    if (status != EX_OK) return status;
    // Verbatim, in the run time's text mode; whether the write worked is the
    // reader's to see.
    std::fputs("QORL-WORKER/1 ", stdout);
    std::fputs(version, stdout);
    std::fputs("\n", stdout);
    core_api.free_string(version);
    return EX_OK;
}

}  // namespace

int worker_main(int argc, char **argv) {
    // A malformed tunnel argument is the tunnel driver's to refuse, silently.
    if (argc == 3 && is_argument(argv[1], "--worker-win-tun-v1")) return run_tun_worker(argv[2]);
    if (argc == 2 && is_argument(argv[1], "--worker-v1")) return run_stdin_worker();
    if (argc == 2 && is_argument(argv[1], "--identify")) return run_identify();
    std::fputs("QORL internal worker: unsupported invocation\n", stderr);
    return EX_USAGE;
}

}  // namespace qorl
