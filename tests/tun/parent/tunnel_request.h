// The request that the application writes into the tunnel pipe, byte for
// byte, and the status bytes the worker may answer with. On the wire:
//
//   offset 0    14 bytes  "QORL-WORKER/1\n" (no terminator)
//   offset 14   12 bytes  config_length, geoip_length, geosite_length:
//                         unsigned 32-bit each, most significant byte first
//   offset 26             the configuration: config_length bytes of JSON,
//                         1 to 16,777,216, no zero byte, not terminated
//   then                  geoip.dat, geoip_length bytes (0 to 33,554,432)
//   then                  geosite.dat, geosite_length bytes (0 to 33,554,432)
//
// A geo length of 0 means "not sent": the worker then uses the installed
// file. Nothing may follow the request; one byte more and the worker refuses
// it without answering. The whole request must have arrived 20 seconds after
// the worker finished its connection setup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorl_test {

inline constexpr char TUNNEL_MAGIC[] = "QORL-WORKER/1\n";
inline constexpr std::size_t TUNNEL_MAGIC_SIZE = sizeof TUNNEL_MAGIC - 1;
inline constexpr std::size_t TUNNEL_HEADER_SIZE = 12;
inline constexpr std::uint32_t MAX_CONFIG_BYTES = 16777216;
inline constexpr std::uint32_t MAX_GEO_FILE_BYTES = 33554432;
inline constexpr unsigned long REQUEST_DEADLINE_MS = 20000;

// The one byte the worker may send. 'R' comes once the core runs; the others
// only after a failure, and only into a quiet pipe: after a failure the
// application may equally see the pipe close with no byte at all, and then
// has only the worker's exit status.
inline constexpr char STATUS_RUNNING = 'R';
inline constexpr char STATUS_CONFIG_REJECTED = 'C';
inline constexpr char STATUS_FAILED = 'E';
inline constexpr char STATUS_FILTER_BUSY = 'W';
inline constexpr char STATUS_DRIVER_MISSING = 'L';
inline constexpr char STATUS_ADAPTER_FAILED = 'A';

// The parts in wire order. Tests may put any bytes in any part, or leave a
// part empty, to write requests the worker must refuse.
struct TunnelRequest {
    std::string magic;
    std::string header;
    std::string config;
    std::string geoip;
    std::string geosite;
    std::string extra;   // after the request: always refused
};

std::string encode_tunnel_header(std::uint32_t config_length, std::uint32_t geoip_length,
                                 std::uint32_t geosite_length);

// The well-formed request for these payloads; geoip and geosite may be empty.
TunnelRequest make_tunnel_request(std::string config, std::string geoip, std::string geosite);

std::vector<const std::string *> request_parts(const TunnelRequest &request);
std::size_t request_size(const TunnelRequest &request);

}  // namespace qorl_test
