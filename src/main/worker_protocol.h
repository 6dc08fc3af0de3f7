// What every mode of the worker shares with its parent: the protocol magic
// and the exit statuses (sysexits numbering).
#pragma once

#include <cstddef>

namespace qorl {

// Opens the standard-input frame and the tunnel pipe request; always
// compared in all 14 bytes. No terminator is part of it.
inline constexpr char WORKER_MAGIC[] = "QORL-WORKER/1\n";
inline constexpr std::size_t WORKER_MAGIC_SIZE = sizeof WORKER_MAGIC - 1;
static_assert(WORKER_MAGIC_SIZE == 14);

inline constexpr int EX_OK = 0;
inline constexpr int EX_USAGE = 64;
inline constexpr int EX_DATAERR = 65;
inline constexpr int EX_UNAVAILABLE = 69;
inline constexpr int EX_SOFTWARE = 70;

}  // namespace qorl
