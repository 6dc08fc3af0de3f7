// Realistic tunnel-mode configurations of a chosen size, for measuring the
// screen: many outbounds, one tun inbound and routing rules with thousands
// of domain and IP entries.
#pragma once

#include <cstddef>
#include <string>

namespace qorl_bench {

// Pretty-printed with two-space indentation, as the application writes it;
// about `target_bytes` long, and accepted by the tunnel-mode screen.
std::string generate_config(std::size_t target_bytes);

} // namespace qorl_bench
