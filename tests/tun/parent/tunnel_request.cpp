#include "tunnel_request.h"

namespace qorl_test {

namespace {

void append_big_endian(std::string &out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

std::string encode_tunnel_header(std::uint32_t config_length, std::uint32_t geoip_length,
                                 std::uint32_t geosite_length) {
    std::string header;
    append_big_endian(header, config_length);
    append_big_endian(header, geoip_length);
    append_big_endian(header, geosite_length);
    return header;
}

TunnelRequest make_tunnel_request(std::string config, std::string geoip, std::string geosite) {
    TunnelRequest request;
    request.magic.assign(TUNNEL_MAGIC, TUNNEL_MAGIC_SIZE);
    request.header = encode_tunnel_header(static_cast<std::uint32_t>(config.size()),
                                          static_cast<std::uint32_t>(geoip.size()),
                                          static_cast<std::uint32_t>(geosite.size()));
    request.config = std::move(config);
    request.geoip = std::move(geoip);
    request.geosite = std::move(geosite);
    return request;
}

std::vector<const std::string *> request_parts(const TunnelRequest &request) {
    return {&request.magic, &request.header, &request.config, &request.geoip, &request.geosite,
            &request.extra};
}

std::size_t request_size(const TunnelRequest &request) {
    std::size_t size = 0;
    for (const std::string *part : request_parts(request)) size += part->size();
    return size;
}

}  // namespace qorl_test
