// Which class a failed start of the core belongs to, read from its error
// text. Portable: no Windows headers.
#pragma once

namespace qorl {

// The status letter of a failed start: WORKER_STATUS_FILTER_BUSY (filtering
// transaction in use), WORKER_STATUS_DRIVER_MISSING (no Wintun library),
// WORKER_STATUS_ADAPTER_FAILED (Wintun adapter error) or WORKER_STATUS_FAILED.
char classify_start_error(const char *error_text);

// A busy filtering platform and the adapter errors pass; they are retried.
bool is_retried_start_class(char start_class);

}  // namespace qorl
