// Realistic tunnel-mode configurations of a chosen size, for measuring the
// screen: many outbounds, one tun inbound and routing rules with thousands
// of domain and IP entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qorl_bench {

// Pretty-printed with two-space indentation, as the application writes it;
// about `target_bytes` long, and accepted by the tunnel-mode screen.
std::string generate_config(std::size_t target_bytes);

// A small configuration of the same kind (a few KiB), for testing the screen
// against the engine: `seed` picks its contents and up to three shapes mixed
// in, each one of the known ways past the screen (a listen address that is a
// path, a data file or an environment variable behind a list separator, a
// fallback or transport into a Unix socket) or a harmless neighbour of one.
std::string generate_mixed_config(std::uint64_t seed);

} // namespace qorl_bench
