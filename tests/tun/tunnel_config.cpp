#include "tunnel_config.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace qorl_test {

namespace {

constexpr char CONFIG_HEAD[] =
    R"({"inbounds":[{"tag":"tun-in","protocol":"tun","settings":{"name":"tun_qorl","mtu":1500}}],)"
    R"("outbounds":[{"protocol":"freedom","tag":"direct"},{"protocol":"blackhole","tag":"block"}],)"
    R"("routing":{"domainStrategy":"AsIs","rules":[)"
    R"({"type":"field","ip":["geoip:private"],"outboundTag":"direct"})";
constexpr char CONFIG_TAIL[] = "]}}";
constexpr char RULE_HEAD[] = R"(,{"type":"field","outboundTag":"block","domain":[)";
constexpr char RULE_TAIL[] = "]}";
constexpr std::size_t DOMAINS_PER_RULE = 1000;

std::string domain(std::size_t n) {
    char text[48];
    std::snprintf(text, sizeof text, "\"domain:s%07zu.example.com\"", n);
    return text;
}

}  // namespace

std::string tun_config() { return std::string(CONFIG_HEAD) + CONFIG_TAIL; }

std::string tun_config_of_size(std::size_t bytes) {
    std::string text = CONFIG_HEAD;
    const std::size_t closing = sizeof RULE_TAIL - 1 + sizeof CONFIG_TAIL - 1;
    const std::size_t entry = domain(0).size() + 1;
    std::size_t next = 0;
    while (text.size() + sizeof RULE_HEAD - 1 + entry + closing <= bytes) {
        text += RULE_HEAD;
        for (std::size_t i = 0; i < DOMAINS_PER_RULE && text.size() + entry + closing <= bytes; ++i) {
            if (i > 0) text += ',';
            text += domain(next++);
        }
        text += RULE_TAIL;
    }
    text += CONFIG_TAIL;
    if (text.size() > bytes) throw std::invalid_argument("configuration size too small");
    text.append(bytes - text.size(), ' ');
    return text;
}

std::string pattern_bytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15ULL ^ seed;
    for (std::size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<char>(state >> 56);
    }
    return bytes;
}

}  // namespace qorl_test
