#include "tun/start_error_class.h"

#include <cstring>

#include "tun/worker_status.h"

namespace qorl {

namespace {

bool contains(const char *text, const char *needle) { return std::strstr(text, needle) != nullptr; }

bool contains_any(const char *text, const char *const *needles) {
    for (; *needles; ++needles)
        if (contains(text, *needles)) return true;
    return false;
}

// FWP_E_IN_USE, 0x8032000A, as signed and unsigned decimal, hexadecimal and name.
const char *const FILTER_IN_USE_CODES[] = {"-2144206838", "2150760458", "0x8032000a", "FWP_E_IN_USE",
                                           nullptr};
// Each ends at the closing parenthesis, so "os error 2)" is not found
// inside "os error 21)".
const char *const ADAPTER_OS_ERRORS[] = {"os error 2)", "os error 21)", "os error 32)", "os error 170)",
                                         nullptr};

}  // namespace

char classify_start_error(const char *error_text) {
    if (contains(error_text, "FwpmTransactionCommit0") && contains_any(error_text, FILTER_IN_USE_CODES))
        return WORKER_STATUS_FILTER_BUSY;
    if (contains(error_text, "wintun.dll")) return WORKER_STATUS_DRIVER_MISSING;
    if (contains(error_text, "os error 1247")) return WORKER_STATUS_ADAPTER_FAILED;
    if (contains(error_text, "Wintun adapter") && contains_any(error_text, ADAPTER_OS_ERRORS))
        return WORKER_STATUS_ADAPTER_FAILED;
    return WORKER_STATUS_FAILED;
}

bool is_retried_start_class(char start_class) {
    return start_class == WORKER_STATUS_FILTER_BUSY || start_class == WORKER_STATUS_ADAPTER_FAILED;
}

}  // namespace qorl
