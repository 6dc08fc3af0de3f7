// What every mode of the worker shares with its parent: the protocol magic
// and the exit statuses (sysexits numbering).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorl {

// Opens the standard-input frame and the tunnel pipe request; always
// compared in all 14 bytes. No terminator is part of it.
inline constexpr char WORKER_MAGIC[] = "QORL-WORKER/1\n";
inline constexpr std::size_t WORKER_MAGIC_SIZE = sizeof WORKER_MAGIC - 1;
static_assert(WORKER_MAGIC_SIZE == 14);

// Every length after the magic is an unsigned 32-bit big-endian number.
inline std::uint32_t decode_big_endian(const unsigned char *bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

inline constexpr int EX_OK = 0;
inline constexpr int EX_USAGE = 64;
inline constexpr int EX_DATAERR = 65;
inline constexpr int EX_UNAVAILABLE = 69;
inline constexpr int EX_SOFTWARE = 70;

}  // namespace qorl
