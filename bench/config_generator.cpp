#include "config_generator.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qorl_bench {
namespace {

// Deterministic, so every run measures the same texts.
struct Random {
    std::uint64_t state;
};

std::uint64_t next(Random &r) {
    r.state ^= r.state << 13;
    r.state ^= r.state >> 7;
    r.state ^= r.state << 17;
    return r.state;
}

unsigned below(Random &r, unsigned n) { return static_cast<unsigned>(next(r) % n); }

const char *pick(Random &r, const std::vector<const char *> &words) {
    return words[below(r, static_cast<unsigned>(words.size()))];
}

const std::vector<const char *> WORDS = {
    "cloud", "media", "static", "cdn", "api", "shop", "news", "mail", "video", "img",
    "assets", "login", "edge", "update", "search", "maps", "store", "docs", "dl", "live",
};
const std::vector<const char *> TLDS = {"com", "net", "org", "io", "cn", "de", "jp", "co.uk"};
const std::vector<const char *> GEOSITES = {
    "geosite:cn", "geosite:geolocation-!cn", "geosite:category-ads-all", "geosite:private",
    "geosite:apple", "geosite:google", "geosite:netflix", "ext:geosite.dat:gfw",
    "ext:geosite.dat:tld-cn",
};
const std::vector<const char *> GEOIPS = {
    "geoip:cn", "geoip:private", "geoip:telegram", "ext:geoip.dat:cn", "ext:geoip.dat:private",
    "geoip:!cn",
};

struct Writer {
    std::string out;
    int indent;
};

void newline(Writer &w) {
    w.out.push_back('\n');
    w.out.append(static_cast<std::size_t>(w.indent) * 2, ' ');
}

void open(Writer &w, char bracket) {
    w.out.push_back(bracket);
    ++w.indent;
    newline(w);
}

void close(Writer &w, char bracket) {
    --w.indent;
    newline(w);
    w.out.push_back(bracket);
}

void key(Writer &w, const std::string &name) {
    w.out += '"' + name + "\": ";
}

void separator(Writer &w) {
    w.out.push_back(',');
    newline(w);
}

void string_member(Writer &w, const std::string &name, const std::string &value, bool last = false) {
    key(w, name);
    w.out += '"' + value + '"';
    if (!last) separator(w);
}

void raw_member(Writer &w, const std::string &name, const std::string &value, bool last = false) {
    key(w, name);
    w.out += value;
    if (!last) separator(w);
}

std::string host(Random &r) {
    return std::string(pick(r, WORDS)) + std::to_string(below(r, 1000)) + "." + pick(r, WORDS) +
           "." + pick(r, TLDS);
}

std::string uuid(Random &r) {
    char text[40];
    const std::uint64_t a = next(r), b = next(r);
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-a%03x-%012llx", unsigned(a), unsigned(a >> 32) & 0xFFFF,
                  unsigned(a >> 48) & 0xFFF, unsigned(b) & 0xFFF,
                  static_cast<unsigned long long>(b >> 16) & 0xFFFFFFFFFFFFull);
    return text;
}

std::string domain_entry(Random &r) {
    switch (below(r, 10)) {
    case 0: return pick(r, GEOSITES);
    case 1: return "full:www." + host(r);
    case 2: return "keyword:" + std::string(pick(r, WORDS)) + std::to_string(below(r, 100));
    case 3: return "regexp:^(.+\\\\.)?" + std::string(pick(r, WORDS)) + "\\\\." + pick(r, TLDS) + "$";
    default: return "domain:" + host(r);
    }
}

std::string ip_entry(Random &r) {
    switch (below(r, 8)) {
    case 0: return pick(r, GEOIPS);
    case 1: {
        char text[48];
        std::snprintf(text, sizeof text, "2001:db8:%x:%x::/64", below(r, 0xFFFF), below(r, 0xFFFF));
        return text;
    }
    default: {
        char text[24];
        std::snprintf(text, sizeof text, "%u.%u.%u.0/%u", 1 + below(r, 222), below(r, 256), below(r, 256),
                      16 + below(r, 9));
        return text;
    }
    }
}

void outbound(Writer &w, Random &r, unsigned index) {
    open(w, '{');
    const char *protocols[] = {"vless", "vmess", "trojan", "shadowsocks"};
    const char *protocol = protocols[index % 4];
    string_member(w, "tag", "proxy-" + std::to_string(index));
    string_member(w, "protocol", protocol);
    key(w, "settings");
    open(w, '{');
    if (index % 4 == 3) {
        key(w, "servers");
        open(w, '[');
        open(w, '{');
        string_member(w, "address", host(r));
        raw_member(w, "port", std::to_string(1024 + below(r, 60000)));
        string_member(w, "method", "2022-blake3-aes-128-gcm");
        string_member(w, "password", "c2VjcmV0LXBhc3N3b3JkLTEyMw==", true);
        close(w, '}');
        close(w, ']');
    } else {
        key(w, index % 4 == 2 ? "servers" : "vnext");
        open(w, '[');
        open(w, '{');
        string_member(w, "address", host(r));
        raw_member(w, "port", "443");
        key(w, "users");
        open(w, '[');
        open(w, '{');
        string_member(w, "id", uuid(r));
        string_member(w, "email", "user" + std::to_string(index) + "@example.com");
        string_member(w, "encryption", "none");
        raw_member(w, "level", "0", true);
        close(w, '}');
        close(w, ']');
        close(w, '}');
        close(w, ']');
    }
    close(w, '}');
    separator(w);
    key(w, "streamSettings");
    open(w, '{');
    string_member(w, "network", index % 3 == 0 ? "ws" : "tcp");
    string_member(w, "security", "tls");
    key(w, "tlsSettings");
    open(w, '{');
    string_member(w, "serverName", host(r));
    string_member(w, "fingerprint", "chrome");
    raw_member(w, "alpn", "[\"h2\", \"http/1.1\"]");
    raw_member(w, "allowInsecure", "false", true);
    close(w, '}');
    if (index % 3 == 0) {
        separator(w);
        key(w, "wsSettings");
        open(w, '{');
        string_member(w, "path", "/" + std::string(pick(r, WORDS)) + "?ed=2048");
        key(w, "headers");
        open(w, '{');
        string_member(w, "Host", host(r), true);
        close(w, '}');
        close(w, '}');
    }
    close(w, '}');
    separator(w);
    raw_member(w, "mux", "{\"enabled\": false, \"concurrency\": -1}", true);
    close(w, '}');
}

void rule(Writer &w, Random &r, unsigned index, unsigned entries) {
    open(w, '{');
    string_member(w, "type", "field");
    const bool by_domain = index % 3 != 2;
    key(w, by_domain ? "domain" : "ip");
    open(w, '[');
    for (unsigned i = 0; i < entries; ++i) {
        w.out += '"' + (by_domain ? domain_entry(r) : ip_entry(r)) + '"';
        if (i + 1 < entries) separator(w);
    }
    close(w, ']');
    separator(w);
    if (index % 5 == 0) string_member(w, "network", "tcp,udp");
    if (index % 7 == 0) raw_member(w, "port", "\"80,443,8000-9000\"");
    const char *targets[] = {"direct", "block", "proxy-0", "proxy-1"};
    string_member(w, "outboundTag", targets[index % 4], true);
    close(w, '}');
}

} // namespace

std::string generate_config(std::size_t target_bytes) {
    Random r{0x9E3779B97F4A7C15ull ^ target_bytes};
    Writer w{std::string(), 0};
    w.out.reserve(target_bytes + 65536);

    open(w, '{');
    raw_member(w, "api", "{\"tag\": \"api\", \"listen\": \"127.0.0.1:10813\", \"services\": [\"StatsService\"]}");
    raw_member(w, "stats", "{}");
    raw_member(w, "policy",
               "{\"levels\": {\"0\": {\"statsUserUplink\": true, \"statsUserDownlink\": true}}, "
               "\"system\": {\"statsOutboundUplink\": true, \"statsOutboundDownlink\": true}}");

    key(w, "dns");
    open(w, '{');
    key(w, "servers");
    open(w, '[');
    w.out += "\"https://1.1.1.1/dns-query\"";
    separator(w);
    w.out += "{\"address\": \"223.5.5.5\", \"domains\": [\"geosite:cn\"], \"expectIPs\": [\"geoip:cn\"]}";
    separator(w);
    w.out += "\"localhost\"";
    close(w, ']');
    separator(w);
    string_member(w, "queryStrategy", "UseIPv4", true);
    close(w, '}');
    separator(w);

    key(w, "inbounds");
    open(w, '[');
    open(w, '{');
    string_member(w, "tag", "tun-in");
    string_member(w, "protocol", "tun");
    raw_member(w, "settings", "{\"name\": \"tun_qorl\", \"MTU\": 1500, \"network\": \"tcp,udp\"}");
    raw_member(w, "sniffing", "{\"enabled\": true, \"destOverride\": [\"http\", \"tls\", \"quic\"], \"routeOnly\": true}",
               true);
    close(w, '}');
    separator(w);
    w.out += "{\"tag\": \"socks-in\", \"protocol\": \"socks\", \"listen\": \"127.0.0.1\", \"port\": 10808, "
             "\"settings\": {\"auth\": \"noauth\", \"udp\": true}}";
    close(w, ']');
    separator(w);

    // About a tenth of the text is outbounds, the rest routing rules.
    key(w, "outbounds");
    open(w, '[');
    const unsigned outbound_count = static_cast<unsigned>(target_bytes / 10 / 900) + 2;
    for (unsigned i = 0; i < outbound_count; ++i) {
        outbound(w, r, i);
        separator(w);
    }
    w.out += "{\"tag\": \"direct\", \"protocol\": \"freedom\", \"settings\": {\"domainStrategy\": \"UseIP\"}}";
    separator(w);
    w.out += "{\"tag\": \"block\", \"protocol\": \"blackhole\", \"settings\": {\"response\": {\"type\": \"http\"}}}";
    close(w, ']');
    separator(w);

    key(w, "routing");
    open(w, '{');
    string_member(w, "domainStrategy", "IPIfNonMatch");
    key(w, "rules");
    open(w, '[');
    w.out += "{\"type\": \"field\", \"inboundTag\": [\"api\"], \"outboundTag\": \"api\"}";
    const std::size_t tail_reserve = 200;
    for (unsigned i = 0; w.out.size() + tail_reserve < target_bytes; ++i) {
        separator(w);
        const std::size_t left = target_bytes - w.out.size();
        const unsigned entries = left > 40000 ? 200 + below(r, 1800) : static_cast<unsigned>(left / 40) + 1;
        rule(w, r, i, entries);
    }
    close(w, ']');
    close(w, '}');
    separator(w);
    raw_member(w, "observatory", "{\"subjectSelector\": [\"proxy-\"], \"probeInterval\": \"1m\"}", true);
    close(w, '}');
    w.out.push_back('\n');
    return w.out;
}

} // namespace qorl_bench
