// Tunnel-mode configurations that the allow-list accepts, for the scenarios
// and the benchmark.
#pragma once

#include <cstddef>
#include <string>

namespace qorl_test {

// One tun inbound named "tun_qorl", a direct outbound and one routing rule.
std::string tun_config();

// The same with as many domain rules as fit, padded with trailing blanks to
// exactly `bytes` (at least 256).
std::string tun_config_of_size(std::size_t bytes);

// Pseudo-random bytes from a seed, never periodic: a geo payload with a
// chunk lost, repeated or moved no longer compares equal.
std::string pattern_bytes(std::size_t size, unsigned seed);

}  // namespace qorl_test
