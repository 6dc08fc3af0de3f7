#include "config_generator.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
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

// Fragments written after the generated members of a list.
struct Extras {
    std::vector<std::string> inbounds, outbounds, rules, dns_servers;
};

void extra_elements(Writer &w, const std::vector<std::string> &fragments) {
    for (const std::string &fragment : fragments) {
        separator(w);
        w.out += fragment;
    }
}

std::string generate(std::size_t target_bytes, std::uint64_t seed, const Extras &extras) {
    Random r{seed};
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
    extra_elements(w, extras.dns_servers);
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
    extra_elements(w, extras.inbounds);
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
    extra_elements(w, extras.outbounds);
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
    extra_elements(w, extras.rules);
    close(w, ']');
    close(w, '}');
    separator(w);
    raw_member(w, "observatory", "{\"subjectSelector\": [\"proxy-\"], \"probeInterval\": \"1m\"}", true);
    close(w, '}');
    w.out.push_back('\n');
    return w.out;
}

enum class Place { inbound, outbound, rule, dns_server };

struct Shape {
    Place place;
    const char *json;
};

#define QORL_RULE(members) "{\"type\": \"field\", " members ", \"outboundTag\": \"direct\"}"
#define QORL_SOCKS_LISTEN(address) \
    "{\"tag\": \"extra-in\", \"protocol\": \"socks\", \"listen\": \"" address "\", \"port\": 10809}"
#define QORL_FALLBACK(protocol, users, dest)                                                                     \
    "{\"tag\": \"fallback-in\", \"protocol\": \"" protocol "\", \"listen\": \"127.0.0.1\", \"port\": 10443, " \
    "\"settings\": {" users ", \"decryption\": \"none\", \"fallbacks\": [{\"dest\": " dest "}]}}"
#define QORL_VLESS_USERS "\"clients\": [{\"id\": \"27848739-7e62-4138-9fd3-098a63964b6b\"}]"
#define QORL_TROJAN_USERS "\"clients\": [{\"password\": \"secret\"}]"
#define QORL_SPACES_10 "          "
#define QORL_BANGS_10 "!!!!!!!!!!"

// The ways past the screen found so far, each as the engine reads it.
const Shape BYPASSES[] = {
    {Place::inbound, QORL_SOCKS_LISTEN(" /x")},
    {Place::inbound, QORL_SOCKS_LISTEN("\\t/x")},
    {Place::inbound, QORL_SOCKS_LISTEN("\\u0085/x")},
    {Place::inbound, QORL_SOCKS_LISTEN("\\u3000/x")},
    {Place::inbound, QORL_SOCKS_LISTEN("[@name]")},
    {Place::inbound, QORL_SOCKS_LISTEN("[ /x]")},
    {Place::inbound, QORL_SOCKS_LISTEN("[C:\\\\x]")},
    {Place::inbound, QORL_SOCKS_LISTEN("\\u00a0C:\\\\x")},
    {Place::inbound, QORL_SOCKS_LISTEN("")},
    {Place::inbound, QORL_SOCKS_LISTEN(" ")},
    {Place::inbound, QORL_SOCKS_LISTEN("[]")},
    {Place::inbound, QORL_SOCKS_LISTEN("[ ]")},
    {Place::inbound, QORL_SOCKS_LISTEN("\\u00a0")},
    {Place::inbound, QORL_SOCKS_LISTEN("[\\t]")},
    {Place::inbound, QORL_SOCKS_LISTEN(QORL_SPACES_10 QORL_SPACES_10 QORL_SPACES_10 QORL_SPACES_10 QORL_SPACES_10
                                           QORL_SPACES_10 QORL_SPACES_10 QORL_SPACES_10 QORL_SPACES_10
                                               QORL_SPACES_10 "/x")},
    {Place::inbound, QORL_FALLBACK("vless", QORL_VLESS_USERS, "\"/p\"")},
    {Place::inbound, QORL_FALLBACK("vless", QORL_VLESS_USERS, "\"@name\"")},
    {Place::inbound, QORL_FALLBACK("trojan", QORL_TROJAN_USERS, "\"/p\"")},
    {Place::inbound, "{\"tag\": \"ds-in\", \"protocol\": \"socks\", \"listen\": \"127.0.0.1\", \"port\": 10810, "
                     "\"streamSettings\": {\"network\": \"domainsocket\", \"dsSettings\": {\"path\": \"/p\"}}}"},
    {Place::outbound, "{\"tag\": \"ds-out\", \"protocol\": \"freedom\", "
                      "\"streamSettings\": {\"network\": \"ds\", \"dsSettings\": {\"path\": \"/p\"}}}"},
    {Place::rule, QORL_RULE("\"ip\": \"geoip:private,ext:../../x.dat:tag\"")},
    {Place::rule, QORL_RULE("\"domain\": \"full:a,ext:x.dat:y\"")},
    {Place::rule, QORL_RULE("\"ip\": [\"" QORL_BANGS_10 QORL_BANGS_10 QORL_BANGS_10 QORL_BANGS_10 QORL_BANGS_10
                            QORL_BANGS_10 QORL_BANGS_10 QORL_BANGS_10 QORL_BANGS_10 QORL_BANGS_10
                            "ext:other.dat:x\"]")},
    {Place::rule, QORL_RULE("\"port\": \"53,env:NAME\"")},
    {Place::rule, QORL_RULE("\"port\": \"\\tenv:NAME\"")},
    {Place::rule, QORL_RULE("\"port\": \"53,env:QORL-NAME\"")},
    {Place::dns_server, "{\"address\": \"1.1.1.1\", \"expectIPs\": \"geoip:private,ext:../x.dat:y\"}"},
    {Place::dns_server, "{\"address\": \"1.1.1.1\", \"domains\": [\"\\u00a0ext:x.dat:y\"]}"},
    {Place::rule, QORL_RULE("\"domain\": [\"keyword:\\u00e9\"]")},
    {Place::rule, QORL_RULE("\"ip\": [\"ext:geo\\u0130p.dat:cn\"]")},
    {Place::rule, QORL_RULE("\"domain\": \"full:a,ext:geo\\u017fite.dat:cn\"")},
    {Place::outbound, "{\"tag\": \"quic-out\", \"protocol\": \"freedom\", "
                      "\"streamSettings\": {\"finalmask\": {\"quicParams\": {\"congestion\": \"bbr\", \"debug\": true}}}}"},
};

// Harmless texts of the same shapes, which the screen must keep accepting.
const Shape NEIGHBOURS[] = {
    {Place::inbound, QORL_SOCKS_LISTEN("127.0.0.1")},
    {Place::inbound, QORL_SOCKS_LISTEN(" 127.0.0.1")},
    {Place::inbound, QORL_SOCKS_LISTEN("[::1]")},
    {Place::inbound, QORL_SOCKS_LISTEN("[::]")},
    {Place::inbound, QORL_SOCKS_LISTEN("::1")},
    {Place::inbound, QORL_SOCKS_LISTEN("0.0.0.0")},
    {Place::inbound, "{\"tag\": \"extra-in\", \"protocol\": \"http\", \"listen\": \"127.0.0.1\", \"port\": \"10811-10812\"}"},
    {Place::outbound, "{\"tag\": \"ws-out\", \"protocol\": \"vmess\", \"settings\": {\"vnext\": [{\"address\": "
                      "\"example.com\", \"port\": 443, \"users\": [{\"id\": \"27848739-7e62-4138-9fd3-098a63964b6b\"}]}]}, "
                      "\"streamSettings\": {\"network\": \"ws\", \"wsSettings\": {\"path\": \"/ws\"}}}"},
    {Place::rule, QORL_RULE("\"ip\": \"geoip:private,ext:geoip.dat:private\"")},
    {Place::rule, QORL_RULE("\"domain\": \"full:a,ext:geosite.dat:private\"")},
    {Place::rule, QORL_RULE("\"domain\": \"domain:example.com,keyword:a,regexp:^b\"")},
    {Place::rule, QORL_RULE("\"ip\": \"10.0.0.0/8, 192.168.0.0/16\"")},
    {Place::rule, QORL_RULE("\"port\": \"53,443\"")},
    {Place::rule, QORL_RULE("\"port\": \" 1000-2000, 3000\"")},
    {Place::rule, QORL_RULE("\"network\": \"tcp, udp\"")},
    {Place::dns_server, "{\"address\": \"1.1.1.1\", \"expectIPs\": \"geoip:private,ext:geoip.dat:private\"}"},
    {Place::dns_server, "{\"address\": \"8.8.8.8\", \"domains\": [\"geosite:private\", \"full:a.example\"]}"},
    {Place::rule, QORL_RULE("\"ip\": [\"ext:GeoIP.dat:private\"]")},
    {Place::outbound, "{\"tag\": \"quic-out\", \"protocol\": \"freedom\", "
                      "\"streamSettings\": {\"finalmask\": {\"quicParams\": {\"congestion\": \"bbr\"}}}}"},
    {Place::outbound, "{\"tag\": \"\\u0130stanbul\", \"protocol\": \"freedom\"}"},
};

} // namespace

std::string generate_config(std::size_t target_bytes) {
    return generate(target_bytes, 0x9E3779B97F4A7C15ull ^ target_bytes, Extras());
}

std::string generate_mixed_config(std::uint64_t seed) {
    Random r{0x2545F4914F6CDD1Dull ^ (seed * 0x9E3779B97F4A7C15ull) ^ 1};
    Extras extras;
    const unsigned shapes = below(r, 4);
    for (unsigned i = 0; i < shapes; ++i) {
        const bool bypass = below(r, 2) == 0;
        const Shape &shape = bypass ? BYPASSES[below(r, std::size(BYPASSES))] : NEIGHBOURS[below(r, std::size(NEIGHBOURS))];
        std::vector<std::string> *list = shape.place == Place::inbound    ? &extras.inbounds
                                         : shape.place == Place::outbound ? &extras.outbounds
                                         : shape.place == Place::rule     ? &extras.rules
                                                                          : &extras.dns_servers;
        list->push_back(shape.json);
    }
    return generate(3000 + below(r, 6000), next(r), extras);
}

} // namespace qorl_bench
