// The one status byte the tunnel worker sends its parent. Portable: no
// Windows headers.
#pragma once

namespace qorl {

inline constexpr char WORKER_STATUS_RUNNING = 'R';
inline constexpr char WORKER_STATUS_CONFIG_REJECTED = 'C';
inline constexpr char WORKER_STATUS_FAILED = 'E';
inline constexpr char WORKER_STATUS_FILTER_BUSY = 'W';
inline constexpr char WORKER_STATUS_DRIVER_MISSING = 'L';
inline constexpr char WORKER_STATUS_ADAPTER_FAILED = 'A';

}  // namespace qorl
