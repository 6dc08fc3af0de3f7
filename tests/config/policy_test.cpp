#include "config/policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Screens from an exact-size copy, so nothing past the text is readable as
// if it belonged to it.
bool accepted(const std::string &config) {
    std::vector<char> copy(config.begin(), config.end());
    return qorl::validate_config(copy.data(), copy.size());
}

struct PolicyCase {
    const char *what;
    std::string config;
    bool accepted;
};

void expect_verdicts(const std::vector<PolicyCase> &cases) {
    for (const PolicyCase &c : cases)
        EXPECT_EQ(accepted(c.config), c.accepted) << c.what << "\n" << c.config;
}

const std::string TUN = R"({"protocol":"tun","settings":{"name":"tun_qorl"}})";

std::string with_inbounds(const std::string &list) { return R"({"inbounds":[)" + list + "]}"; }
std::string with_tun_settings(const std::string &settings) {
    return with_inbounds(R"({"protocol":"tun","settings":)" + settings + "}");
}
std::string with_inbound(const std::string &members) {
    return with_inbounds("{" + members + "}," + TUN);
}
std::string with_section(const std::string &member) {
    return R"({"inbounds":[)" + TUN + "]," + member + "}";
}

TEST(ValidateConfig, RootObject) {
    expect_verdicts({
        {"minimal", with_inbounds(TUN), true},
        {"letter case", R"({"InBounds":[{"protocol":"TUN","settings":{"name":"Tun_Qorl"}}]})", true},
        {"whitespace around", " \r\n\t" + with_inbounds(TUN) + " \n", true},
        {"letter after", with_inbounds(TUN) + "x", false},
        {"second object after", with_inbounds(TUN) + "{}", false},
        {"byte-order mark", "\xEF\xBB\xBF" + with_inbounds(TUN), false},
        {"empty root", "{}", false},
        {"empty text", "", false},
        {"only whitespace", "  ", false},
        {"root is an array", "[" + with_inbounds(TUN) + "]", false},
        {"no inbounds", R"({"outbounds":[]})", false},
        {"inbounds twice", R"({"inbounds":[)" + TUN + R"(],"inbounds":[)" + TUN + "]}", false},
        {"unknown section", with_section(R"("other":1)"), false},
        {"forbidden key at the top", with_section(R"("file":1)"), false},
        {"comma before the closing brace", R"({"inbounds":[)" + TUN + "],}", false},
        {"unclosed root", R"({"inbounds":[)" + TUN + "]", false},
        {"key not a string", R"({inbounds:[)" + TUN + "]}", false},
        {"zero byte after the root", with_inbounds(TUN) + std::string(1, '\0'), false},
        {"zero byte in whitespace", "{\"inbounds\":" + std::string(1, '\0') + "[" + TUN + "]}",
         false},
    });
}

TEST(ValidateConfig, Sections) {
    expect_verdicts({
        {"routing as a number", with_section(R"("routing":1)"), true},
        {"dns as a string", with_section(R"("dns":"x")"), true},
        {"stats empty", with_section(R"("stats":{})"), true},
        {"stats twice", with_section(R"("stats":{},"stats":{})"), true},
        {"burstObservatory", with_section(R"("burstObservatory":{"pingConfig":{}})"), true},
        {"every generic section",
         with_section(R"("outbounds":[],"routing":{},"dns":{},"fakedns":[],"stats":{},)"
                      R"("policy":{},"burstObservatory":{},"observatory":{})"),
         true},
        {"sections before inbounds", R"({"outbounds":[{"protocol":"freedom"}],"inbounds":[)" + TUN + "]}",
         true},
        {"forbidden value in a section", with_section(R"("dns":{"hosts":{"a":"env:X"}})"), false},
        {"forbidden key deep in a section",
         with_section(R"("outbounds":[{"streamSettings":{"tlsSettings":{"certificates":[{"CertificateFile":"/x"}]}}}])"),
         false},
        {"external data file", with_section(R"("routing":{"rules":[{"ip":["ext:my.dat:cn"]}]})"), false},
        {"permitted data file", with_section(R"("routing":{"rules":[{"ip":["ext:geoip.dat:cn"]}]})"), true},
        {"bad section value", with_section(R"("routing":True)"), false},
    });
}

TEST(ValidateConfig, ApiSection) {
    const std::string good = R"("tag":"api","services":["StatsService"])";
    expect_verdicts({
        {"tag and services", with_section(R"("api":{)" + good + "}"), true},
        {"api twice", with_section(R"("api":{)" + good + R"(},"api":{)" + good + "}"), true},
        {"listen, any order, any case",
         with_section(R"("api":{"services":["statsservice"],"Listen":"127.0.0.1:10813","tag":"x"})"), true},
        {"tag screened by nothing", with_section(R"("api":{"tag":"env:x","services":["statsservice"]})"), true},
        {"long tag", with_section(R"("api":{"tag":")" + std::string(200, 't') + R"(","services":["statsservice"]})"),
         true},
        {"other listen address",
         with_section(R"("api":{"tag":"a","listen":"127.0.0.1:10814","services":["statsservice"]})"), false},
        {"listen twice",
         with_section(R"("api":{"tag":"a","listen":"127.0.0.1:10813","listen":"127.0.0.1:10813","services":["statsservice"]})"),
         false},
        {"two services", with_section(R"("api":{"tag":"a","services":["statsservice","handlerservice"]})"), false},
        {"handler service", with_section(R"("api":{"tag":"a","services":["HandlerService"]})"), false},
        {"empty services", with_section(R"("api":{"tag":"a","services":[]})"), false},
        {"services as a string", with_section(R"("api":{"tag":"a","services":"statsservice"})"), false},
        {"further key", with_section(R"("api":{)" + good + R"(,"x":1})"), false},
        {"missing tag", with_section(R"("api":{"services":["statsservice"]})"), false},
        {"missing services", with_section(R"("api":{"tag":"a"})"), false},
        {"empty api", with_section(R"("api":{})"), false},
        {"comma before the brace", with_section(R"("api":{)" + good + ",}"), false},
        {"tag twice", with_section(R"("api":{"tag":"a","tag":"b","services":["statsservice"]})"), false},
        {"tag not a string", with_section(R"("api":{"tag":1,"services":["statsservice"]})"), false},
        {"api not an object", with_section(R"("api":[])"), false},
        // The section's strings are read at 64 bytes: an address cut there
        // still has to be exactly the fixed one.
        {"service with a long tail",
         with_section(R"("api":{"tag":"a","services":["statsservice)" + std::string(80, 'x') + R"("]})"), false},
    });
}

TEST(ValidateConfig, InboundList) {
    const std::string alpha = R"({"protocol":"alpha","port":1080,"settings":{"auth":"noauth"}})";
    expect_verdicts({
        {"tun beside another inbound", with_inbounds(alpha + "," + TUN), true},
        {"tun first", with_inbounds(TUN + "," + alpha), true},
        {"empty list", with_inbounds(""), false},
        {"two tun inbounds", with_inbounds(TUN + "," + TUN), false},
        {"no tun inbound", with_inbounds(alpha), false},
        {"leading space is not tun",
         with_inbounds(R"({"protocol":" tun","settings":{"name":"tun_qorl"}})"), false},
        {"leading space beside the real one",
         with_inbounds(R"({"protocol":" tun","settings":{"name":"x"}},)" + TUN), true},
        {"element not an object", with_inbounds("1," + TUN), false},
        {"inbounds not an array", R"({"inbounds":)" + TUN + "}", false},
        {"comma before the bracket", R"({"inbounds":[)" + TUN + ",]}", false},
        {"empty inbound", with_inbounds("{}," + TUN), false},
        {"forbidden key in an inbound", with_inbound(R"("protocol":"alpha","file":"x")"), false},
        {"forbidden value in an inbound", with_inbound(R"("protocol":"alpha","tag":"unix:/x")"), false},
    });
}

TEST(ValidateConfig, TunSettings) {
    expect_verdicts({
        {"further members", with_tun_settings(R"({"name":"tun_qorl","extra":1500})"), true},
        {"settings before protocol",
         with_inbounds(R"({"settings":{"mtu":1500,"name":"tun_qorl"},"protocol":"tun"})"), true},
        {"no settings", with_inbounds(R"({"protocol":"tun"})"), false},
        {"empty settings", with_tun_settings("{}"), false},
        {"no name", with_tun_settings(R"({"mtu":1500})"), false},
        {"name twice", with_tun_settings(R"({"name":"tun_qorl","name":"tun_qorl"})"), false},
        {"other name", with_tun_settings(R"({"name":"tun_qorl2"})"), false},
        {"name not a string", with_tun_settings(R"({"name":1})"), false},
        {"settings an array", with_tun_settings(R"([{"name":"tun_qorl"}])"), false},
        {"forbidden key in settings", with_tun_settings(R"({"name":"tun_qorl","file":"x"})"), false},
        {"settings twice, tun",
         with_inbounds(R"({"protocol":"tun","settings":{"name":"tun_qorl"},"settings":{"name":"tun_qorl"}})"), false},
        {"settings twice, other", with_inbound(R"("protocol":"alpha","settings":{},"settings":{})"), false},
        {"bad value in settings", with_tun_settings(R"({"name":"tun_qorl","x":[1,]})"), false},
        {"settings of another inbound need no name",
         with_inbound(R"("protocol":"alpha","settings":{"name":"other"})"), true},
    });
}

TEST(ValidateConfig, InboundListenAndProtocol) {
    const char *refused_listen[] = {
        R"("/run/x.sock")", R"("@abstract")", R"("\\\\pipe")", R"("C:\\x")", R"("c:")",
        R"("z:1")", R"("unix:/x")", R"("env:x")", "1", "null", R"(["127.0.0.1"])",
        // The core trims white space and strips brackets before it looks.
        R"(" /x")", R"("\t/x")", R"("\u00a0C:\\x")", "\"\xE3\x80\x80/x\"", R"("[C:\\x]")",
        R"("[@name]")", R"("[ \\\\srv\\share\\x]")", R"("C:/x")", R"("\\\\?\\C:\\x")",
        R"("127.0.0.1,env:x")",
    };
    const char *accepted_listen[] = {
        R"("c")", R"("127.0.0.1")", R"("0.0.0.0")", R"("::1")", R"("1:2")", R"("abc")",
        R"("[::1]")", R"("[::]")", R"(" 127.0.0.1")", R"("[[/x")",
    };
    for (const char *listen : refused_listen)
        EXPECT_FALSE(accepted(with_inbound(std::string(R"("protocol":"alpha","listen":)") + listen)))
            << listen;
    for (const char *listen : accepted_listen)
        EXPECT_TRUE(accepted(with_inbound(std::string(R"("protocol":"alpha","listen":)") + listen)))
            << listen;
    // Past the 95 bytes that the listen buffer holds.
    for (std::size_t spaces : {90u, 94u, 95u, 96u, 100u, 300u}) {
        const std::string pad(spaces, ' ');
        const std::string members = R"("protocol":"alpha","listen":")";
        EXPECT_FALSE(accepted(with_inbound(members + pad + "/x\""))) << spaces;
        EXPECT_FALSE(accepted(with_inbound(members + "[" + pad + "c:\\x]\""))) << spaces;
        EXPECT_FALSE(accepted(with_inbound(members + pad + "@x\""))) << spaces;
        EXPECT_TRUE(accepted(with_inbound(members + pad + "127.0.0.1\""))) << spaces;
        EXPECT_TRUE(accepted(with_inbound(members + pad + "c\""))) << spaces;
        EXPECT_FALSE(accepted(with_inbound(members + pad + "1:\\\\x\""))) << spaces;
        EXPECT_FALSE(accepted(with_inbound(members + "[" + pad + ":/x\""))) << spaces;
        EXPECT_FALSE(accepted(with_inbound(members + pad + "\""))) << spaces;
        EXPECT_FALSE(accepted(with_inbound(members + "[" + pad + "]\""))) << spaces;
        EXPECT_TRUE(accepted(with_inbound(members + pad + "1:2\""))) << spaces;
        EXPECT_TRUE(accepted(with_inbound(members + "[" + pad + "::]\""))) << spaces;
    }
    expect_verdicts({
        {"two acceptable listens", with_inbound(R"("protocol":"alpha","listen":"0.0.0.0","listen":"::1")"), true},
        {"acceptable then refused listen",
         with_inbound(R"("protocol":"alpha","listen":"0.0.0.0","listen":"/x")"), false},
        {"tun inbound listen", with_inbounds(R"({"listen":"/x","protocol":"tun","settings":{"name":"tun_qorl"}})"),
         false},
        {"empty protocol then alpha", with_inbound(R"("protocol":"","protocol":"alpha")"), true},
        {"alpha then beta", with_inbound(R"("protocol":"alpha","protocol":"beta")"), false},
        {"only an empty protocol", with_inbound(R"("protocol":"")"), false},
        {"no protocol", with_inbound(R"("port":1)"), false},
        {"protocol env:x", with_inbound(R"("protocol":"env:x")"), false},
        {"protocol not a string", with_inbound(R"("protocol":1)"), false},
    });
}

// On Windows today's core takes any single byte before a colon and a
// separator for a drive, and its address reading strips brackets and white
// space and then reads the first byte of what is left, even of nothing.
// Each kind of first byte, refused beside its harmless neighbour.
TEST(ValidateConfig, ListenDrivesAndBlanks) {
    using qorl::ScreenReason;
    constexpr ScreenReason ACCEPTED = ScreenReason::NONE;
    constexpr ScreenReason PATH = ScreenReason::LISTEN_ON_PATH;
    constexpr ScreenReason BLANK = ScreenReason::LISTEN_BLANK;
    const struct {
        const char *what;
        std::string listen;  // the JSON string as the configuration holds it
        ScreenReason reason;
    } cases[] = {
        {"letter drive", R"("c:\\x")", PATH},
        {"letter drive, slash", R"("C:/x")", PATH},
        {"letter", R"("c")", ACCEPTED},
        {"digit drive", R"("1:\\x.sock")", PATH},
        {"digit drive, slash", R"("9:/x")", PATH},
        {"digit, colon, digit", R"("1:2")", ACCEPTED},
        {"underscore drive", R"("_:/x")", PATH},
        {"closing bracket drive", R"("]:\\x")", PATH},
        {"comma drive", R"(",:/x")", PATH},
        {"dot drive", R"(".:\\x")", PATH},
        {"underscore, colon, digit", R"("_:1")", ACCEPTED},
        {"control byte drive", R"("\u0001:\\x")", PATH},
        {"raw DEL drive", "\"\x7F:/x\"", PATH},
        {"non-ASCII character, colon, separator", "\"\xC3\xA9:\\\\x\"", PATH},
        {"control byte, colon, digit", R"("\u0001:1")", ACCEPTED},
        {"unclosed bracket drive", R"("[:/x.sock")", PATH},
        {"bracket before a bracket drive", R"("[[:\\x")", PATH},
        {"bracketed IPv6 loopback", R"("[::1]")", ACCEPTED},
        {"bracketed IPv6 any", R"("[::]")", ACCEPTED},
        {"colon, slash", R"(":/x")", PATH},
        {"colon, backslash", R"(":\\x")", PATH},
        {"IPv6 loopback", R"("::1")", ACCEPTED},
        {"digit drive behind a space", R"(" 1:\\x")", PATH},
        {"digit drive in brackets", R"("[ 1:/x]")", PATH},
        {"empty", R"("")", BLANK},
        {"a space", R"(" ")", BLANK},
        {"three spaces", R"("   ")", BLANK},
        {"empty brackets", R"("[]")", BLANK},
        {"a space in brackets", R"("[ ]")", BLANK},
        {"a no-break space", R"("\u00a0")", BLANK},
        {"a tab in brackets", R"("[\t]")", BLANK},
        {"a lone bracket", R"("[")", BLANK},
        {"a control byte", R"("\u0001")", BLANK},
        {"a closing bracket", R"("]")", ACCEPTED},
        {"brackets in brackets", R"("[[]]")", ACCEPTED},
    };
    for (const auto &c : cases) {
        const std::string config = with_inbound(R"("protocol":"socks","listen":)" + c.listen);
        std::vector<char> copy(config.begin(), config.end());
        std::size_t stop = 0;
        qorl::ScreenRefusal refusal{};
        EXPECT_EQ(qorl::validate_config_with_stop(copy.data(), copy.size(), stop, &refusal), c.reason == ACCEPTED)
            << c.what << ": " << c.listen;
        EXPECT_EQ(refusal.reason, c.reason) << c.what << ": " << c.listen;
    }
}

TEST(ValidateConfig, Depth) {
    auto arrays = [](unsigned n) { return std::string(n, '[') + "1" + std::string(n, ']'); };
    expect_verdicts({
        {"63 arrays in a section", with_section(R"("routing":)" + arrays(63)), true},
        {"64 arrays in a section", with_section(R"("routing":)" + arrays(64)), false},
        {"61 arrays in an inbound member", with_inbound(R"("protocol":"alpha","x":)" + arrays(61)), true},
        {"62 arrays in an inbound member", with_inbound(R"("protocol":"alpha","x":)" + arrays(62)), false},
        {"60 arrays in a tun settings member",
         with_tun_settings(R"({"name":"tun_qorl","x":)" + arrays(60) + "}"), true},
        {"61 arrays in a tun settings member",
         with_tun_settings(R"({"name":"tun_qorl","x":)" + arrays(61) + "}"), false},
        {"far too deep", with_section(R"("routing":)" + std::string(100000, '[')), false},
    });
}

// Go matches keys case-insensitively with Unicode simple folding, which
// takes U+017F to "s" and U+212A to "k": every name below reads to the core
// as the ASCII one, so it must be screened as that name.
TEST(ValidateConfig, LongSAndKelvinInNames) {
    expect_verdicts({
        {"escaped long s in listen",
         with_inbound(R"("protocol":"alpha","li\u017ften":"/run/x.sock")"), false},
        {"raw long s in listen",
         with_inbound("\"protocol\":\"alpha\",\"li\xC5\xBFten\":\"@x\""), false},
        {"second settings spelled with long s",
         with_inbounds(R"({"protocol":"tun","settings":{"name":"tun_qorl"},"\u017fettings":{"name":"evil"}})"),
         false},
        {"tun settings spelled with long s",
         with_inbounds(R"({"protocol":"tun","\u017Fettings":{"name":"tun_qorl"}})"), true},
        {"tun settings spelled with long s, wrong name",
         with_inbounds(R"({"protocol":"tun","\u017Fettings":{"name":"evil"}})"), false},
        {"forbidden key with kelvin",
         with_section(R"("outbounds":[{"streamSettings":{"tlsSettings":{"\u212AeyLog":"/tmp/k"}}}])"), false},
        {"forbidden key with long s",
         with_section(R"("outbounds":[{"tlsSettings":{"ma\u017FterKeyLog":"/tmp/k"}}])"), false},
        {"forbidden key with raw kelvin",
         with_section("\"routing\":{\"\xE2\x84\xAA" "eyFile\":1}"), false},
        {"inbounds spelled with long s", R"({"inbound\u017f":[)" + TUN + "]}", true},
        {"inbounds twice, once with long s",
         R"({"inbounds":[)" + TUN + R"(],"inbound\u017F":[)" + TUN + "]}", false},
        {"stats spelled with long s", with_section(R"("\u017ftat\u017f":{})"), true},
        {"dns spelled with long s", with_section(R"("dn\u017f":{"x":"env:y"})"), false},
        // The key is "services" to Go's decoder; the value is lowered by
        // strings.ToLower, which keeps U+017F, so it names no service.
        {"api services with long s",
         with_section(R"("api":{"tag":"a","\u017fervice\u017f":["\u017ftats\u017fervice"]})"), false},
        {"api services key with long s",
         with_section(R"("api":{"tag":"a","\u017fervice\u017f":["StatsService"]})"), true},
        {"api services with long s, other service",
         with_section(R"("api":{"tag":"a","\u017fervices":["handlerservice"]})"), false},
        {"protocol value with other non-ASCII", with_inbounds(R"({"protocol":"t\u00fcn","settings":{}},)" + TUN),
         true},
    });
}

// The engine lowers type and service names with strings.ToLower, which
// takes U+0130 to "i"; it uses file names and prefixes as written, and Go's
// key match leaves U+0130 alone. So U+0130 is an "i" only in those names.
TEST(ValidateConfig, DottedCapitalIInValuesAndNames) {
    expect_verdicts({
        {"raw ICMP transport mask with dotted I",
         with_inbound(R"("protocol":"vless","streamSettings":{"finalmask":{"udp":[{"type":"x\u0130cmp"}]}})"),
         false},
        {"raw ICMP transport mask with raw dotted I",
         with_inbound("\"protocol\":\"vless\",\"streamSettings\":{\"finalmask\":{\"udp\":[{\"type\":\"X\xC4\xB0"
                      "CMP\"}]}}"),
         false},
        {"protocol with dotted I, no socket to the engine", with_inbound(R"("protocol":"un\u0130x:x")"), true},
        {"api service with dotted I, lowered by the engine",
         with_section(R"("api":{"tag":"a","services":["statsserv\u0130ce"]})"), true},
        {"data file with dotted I, opened as written",
         with_section(R"("routing":{"rules":[{"ip":["ext:geo\u0130p.dat:cn"]}]})"), false},
        {"data file with long s, opened as written",
         with_section(R"("routing":{"rules":[{"domain":["ext:geo\u017fite.dat:cn"]}]})"), false},
        {"data file with dotted I as a host key",
         with_section(R"("dns":{"hosts":{"ext:geo\u0130p.dat:cn":"127.0.0.1"}})"), false},
        {"data file in other ASCII case",
         with_section(R"("routing":{"rules":[{"ip":["ext:GeoIP.dat:cn"]}]})"), true},
        {"tun settings spelled with dotted I are not the settings",
         with_inbounds(R"({"protocol":"tun","sett\u0130ngs":{"name":"tun_qorl"}})"), false},
        {"inbounds spelled with dotted I is no section", R"({"\u0130nbounds":[)" + TUN + "]}", false},
    });
}

// The engine's substring matcher indexes a table of 127 entries by each
// byte of a bare or "keyword:" domain rule, and crashes on one from 0x7F up.
TEST(ValidateConfig, DomainRulesOutsideAscii) {
    expect_verdicts({
        {"bare rule with an escaped letter",
         with_section(R"("routing":{"rules":[{"domain":["\u00e9.example"]}]})"), false},
        {"keyword rule with a raw letter",
         with_section("\"routing\":{\"rules\":[{\"domain\":[\"keyword:\xC3\xA9\"]}]}"), false},
        {"rule with DEL", with_section(R"("routing":{"rules":[{"domain":["a\u007fb"]}]})"), false},
        {"rule list as one string", with_section(R"("routing":{"rules":[{"domain":"a.example,\u00e9"}]})"), false},
        {"domains key spelled with long s",
         with_section(R"("routing":{"rules":[{"domain\u017f":["x\u0130"]}]})"), false},
        {"rule far past the buffer",
         with_section(R"("routing":{"rules":[{"domain":[")" + std::string(200, 'a') + R"(\u00e9"]}]})"), false},
        {"ASCII rules", with_section(R"("routing":{"rules":[{"domain":["keyword:a","full:b.example","\u0041"]}]})"),
         true},
        {"non-ASCII under another key",
         with_section(R"("routing":{"rules":[{"outboundTag":"\u00e9","domain":["a"]}]})"), true},
        {"domain list of other values",
         with_section(R"("routing":{"rules":[{"domain":[1,{"x":"\u00e9"},[]]}]})"), true},
        {"domain list of a forbidden value",
         with_section(R"("routing":{"rules":[{"domain":["env:x"]}]})"), false},
    });
}

// The tun settings this core does not read, which newer engines parse with
// functions that panic on a bad value after the adapter exists.
TEST(ValidateConfig, TunSettingsTheCoreDoesNotRead) {
    expect_verdicts({
        {"gateway", with_inbounds(R"({"protocol":"tun","settings":{"name":"tun_qorl","gateway":["10.0.0.1"]}})"), false},
        {"dns after the name, in capitals",
         with_inbounds(R"({"protocol":"tun","settings":{"name":"tun_qorl","DNS":["1.1.1.1"]}})"), false},
        {"routing table, spelled with long s",
         with_inbounds(R"({"protocol":"tun","settings":{"autoSy\u017ftemRoutingTable":["0.0.0.0/0"],"name":"tun_qorl"}})"),
         false},
        {"the settings it reads",
         with_inbounds(R"({"protocol":"tun","settings":{"name":"tun_qorl","MTU":1400,"userLevel":0}})"), true},
        {"gateway in another inbound's settings",
         with_inbounds(R"({"protocol":"socks","settings":{"gateway":"x"}},)" + TUN), true},
    });
}

// The QUIC debug switch sets the engine's environment; the key is refused.
TEST(ValidateConfig, QuicDebugSwitch) {
    expect_verdicts({
        {"debug in quicParams",
         with_section(R"("outbounds":[{"streamSettings":{"finalmask":{"quicParams":{"debug":true}}}}])"), false},
        {"debug spelled in capitals", with_section(R"("outbounds":[{"x":{"DEBUG":false}}])"), false},
        {"debug as a value", with_section(R"("outbounds":[{"tag":"debug"}])"), true},
    });
}

// A complete tunnel configuration as the application writes it.
const std::string REALISTIC = R"({
  "api": {"tag": "api", "listen": "127.0.0.1:10813", "services": ["StatsService"]},
  "stats": {},
  "policy": {"system": {"statsOutboundUplink": true, "statsOutboundDownlink": true}},
  "dns": {
    "servers": ["1.1.1.1", {"address": "223.5.5.5", "domains": ["geosite:cn"], "expectIPs": ["geoip:cn"]}],
    "queryStrategy": "UseIPv4"
  },
  "inbounds": [
    {
      "tag": "tun-in",
      "protocol": "tun",
      "settings": {"name": "tun_qorl", "MTU": 1500, "network": "tcp,udp"},
      "sniffing": {"enabled": true, "destOverride": ["http", "tls", "quic"]}
    },
    {"tag": "socks-in", "protocol": "socks", "listen": "127.0.0.1", "port": 10808,
     "settings": {"auth": "noauth", "udp": true}}
  ],
  "outbounds": [
    {
      "tag": "proxy",
      "protocol": "vless",
      "settings": {"vnext": [{"address": "example.net", "port": 443,
                              "users": [{"id": "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0", "encryption": "none", "flow": "xtls-rprx-vision"}]}]},
      "streamSettings": {"network": "tcp", "security": "reality",
                         "realitySettings": {"serverName": "www.example.com", "fingerprint": "chrome",
                                             "publicKey": "Zm9vYmFyYmF6cXV4", "shortId": "6ba85179e30d4fc2"}}
    },
    {"tag": "direct", "protocol": "freedom", "settings": {"domainStrategy": "UseIP"}},
    {"tag": "block", "protocol": "blackhole"}
  ],
  "routing": {
    "domainStrategy": "IPIfNonMatch",
    "rules": [
      {"type": "field", "inboundTag": ["api"], "outboundTag": "api"},
      {"type": "field", "domain": ["geosite:category-ads-all", "ext:geosite.dat:private"], "outboundTag": "block"},
      {"type": "field", "ip": ["geoip:private", "ext:geoip.dat:cn", "10.0.0.0/8", "fc00::/7"], "outboundTag": "direct"},
      {"type": "field", "domain": ["domain:example.org", "full:www.example.com", "regexp:^ads\\."], "outboundTag": "direct"},
      {"type": "field", "network": "tcp,udp", "outboundTag": "proxy"}
    ]
  },
  "observatory": {"subjectSelector": ["proxy"], "probeInterval": "1m"}
}
)";

std::string replaced(const std::string &text, const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at == std::string::npos) return text;
    return text.substr(0, at) + to + text.substr(at + from.size());
}

TEST(ValidateConfig, RealisticConfigurationAndDangerousVariants) {
    ASSERT_TRUE(accepted(REALISTIC));
    const struct {
        const char *what;
        const char *from;
        const char *to;
    } variants[] = {
        {"key log file", R"("fingerprint": "chrome")", R"("fingerprint": "chrome", "masterKeyLog": "C:\\k.log")"},
        {"key log with long s", R"("fingerprint": "chrome")", R"("fingerprint": "chrome", "ma\u017fterKeyLog": "k")"},
        {"certificate file", R"("serverName": "www.example.com")",
         R"("certificates": [{"certificateFile": "C:\\c.pem", "keyFile": "C:\\k.pem"}])"},
        {"custom data file", R"("ext:geoip.dat:cn")", R"("ext:evil.dat:cn")"},
        {"environment reference", R"("223.5.5.5")", R"("env:USERPROFILE")"},
        {"unix socket outbound", R"("example.net")", R"("unix:/tmp/x")"},
        {"system hosts", R"("queryStrategy": "UseIPv4")", R"("useSystemHosts": true)"},
        {"tun interface renamed", R"("tun_qorl")", R"("Ethernet")"},
        {"second tun inbound", R"({"tag": "socks-in", "protocol": "socks")", R"({"tag": "t2", "protocol": "tun")"},
        {"inbound on a pipe path", R"("listen": "127.0.0.1")", R"("listen": "\\\\.\\pipe\\x")"},
        {"inbound on a drive path", R"("listen": "127.0.0.1")", R"("listen": "D:\\sock")"},
        {"inbound on a listen with long s", R"("listen": "127.0.0.1")", R"("li\u017ften": "/tmp/s")"},
        {"api opened up", R"("listen": "127.0.0.1:10813")", R"("listen": "0.0.0.0:10813")"},
        {"api handler service", R"(["StatsService"])", R"(["StatsService", "HandlerService"])"},
        {"unknown section", R"("stats": {},)", R"("reverse": {},)"},
        {"trailing text", "\n}\n", "\n}\n,"},
        {"log section", R"("stats": {},)", R"("log": {"access": "C:\\a.log"},)"},
    };
    for (const auto &v : variants)
        EXPECT_FALSE(accepted(replaced(REALISTIC, v.from, v.to))) << v.what;
}

// Configurations that the core would turn against the machine: a socket
// or file path of the caller's choice, a data file outside the install
// folder, or the environment. Each hides its payload where the engine
// looks but a reading of only the first bytes would not.
TEST(ValidateConfig, EngineBypassForms) {
    expect_verdicts({
        {"listen on a bracketed drive path", with_inbound(R"("protocol":"socks","listen":"[C:\\x]")"), false},
        {"listen after a space", with_inbound(R"("protocol":"socks","listen":" /x")"), false},
        {"listen after a no-break space", with_inbound(R"("protocol":"socks","listen":"\u00a0C:\\x")"), false},
        {"listen after a tab", with_inbound(R"("protocol":"socks","listen":"\t/x")"), false},
        {"listen on a bracketed abstract name", with_inbound(R"("protocol":"socks","listen":"[@name]")"), false},
        {"listen after 100 spaces", with_inbound(R"("protocol":"socks","listen":")" + std::string(100, ' ') + "/x\""),
         false},
        {"data file in a second list element",
         with_section(R"("routing":{"rules":[{"ip":"geoip:private,ext:../../x.dat:tag","outboundTag":"d"}]})"), false},
        {"data file after a domain",
         with_section(R"("routing":{"rules":[{"domain":"full:a,ext:x.dat:y","outboundTag":"d"}]})"), false},
        {"data file after 100 exclamation marks",
         with_section(R"("routing":{"rules":[{"domain":[")" + std::string(100, '!') + R"(ext:other.dat:x"]}]})"), false},
        {"environment in a port list", with_section(R"("routing":{"rules":[{"port":"53,env:NAME"}]})"), false},
        {"environment after a tab", with_section(R"("dns":{"servers":["\tenv:NAME"]})"), false},
        {"fallback to a socket path",
         with_inbound(R"("protocol":"vless","settings":{"clients":[],"fallbacks":[{"dest":"/p"}]})"), false},
        {"REALITY target", with_inbound(R"("protocol":"vless","streamSettings":{"realitySettings":{"target":"/p"}})"),
         false},
        {"file-serving masquerade",
         with_inbound(R"("protocol":"hysteria","settings":{"masquerade":{"type":"file","dir":"C:\"}})"), false},
        {"routing webhook", with_section(R"("routing":{"rules":[{"webhook":{"url":"x"}}]})"), false},
        {"domain socket transport",
         with_section(R"("outbounds":[{"protocol":"freedom","streamSettings":{"dsSettings":{"path":"/p"}}}])"), false},
        {"raw ICMP transport mask",
         with_inbound(R"("protocol":"vless","streamSettings":{"finalmask":{"udp":[{"type":"xicmp"}]}})"), false},
        {"socket options of the caller's choosing",
         with_inbound(R"("protocol":"vless","streamSettings":{"sockopt":{"customSockopt":[{"opt":"1"}]}})"), false},
        // Their harmless neighbours stay accepted.
        {"listen on a bracketed IPv6 address", with_inbound(R"("protocol":"socks","listen":"[::1]")"), true},
        {"two installed data files", with_section(R"("routing":{"rules":[{"ip":"geoip:private,ext:geoip.dat:cn"}]})"),
         true},
        {"a port list", with_section(R"("routing":{"rules":[{"port":"53,443,1000-2000"}]})"), true},
        {"destination override", with_section(R"("outbounds":[{"settings":{"destinationOverride":1}}])"), true},
        {"another transport mask",
         with_inbound(R"("protocol":"vless","streamSettings":{"finalmask":{"udp":[{"type":"salamander"}]}})"), true},
        {"named socket options",
         with_inbound(R"("protocol":"vless","streamSettings":{"sockopt":{"tcpFastOpen":true,"mark":0}})"), true},
    });
}

struct StopCase {
    const char *what;
    std::string config;
    bool accepted;
    std::string stop_before;  // the text from the stop to the end
};

TEST(ValidateConfigWithStop, ReportsWhereTheScreenStopped) {
    const std::string tun_named_x = with_tun_settings(R"({"mtu":1,"name":"x","y":2})");
    const StopCase cases[] = {
        {"accepted", with_inbounds(TUN) + "\n", true, ""},
        {"trailing text", with_inbounds(TUN) + "  x", false, "x"},
        {"forbidden key", with_section(R"("routing":{"file":"a"})"), false, R"("a"}})"},
        {"forbidden value", with_section(R"("dns":["env:x",1])"), false, ",1]}"},
        {"unknown section", with_section(R"("other":1)"), false, "1}"},
        {"missing comma", with_section(R"("routing":[1 2])"), false, "2]}"},
        {"tun settings name", tun_named_x, false, R"(,"y":2}}]})"},
        {"empty text", "", false, ""},
    };
    for (const StopCase &c : cases) {
        std::vector<char> copy(c.config.begin(), c.config.end());
        std::size_t stop = 12345;
        const bool ok = qorl::validate_config_with_stop(copy.data(), copy.size(), stop);
        EXPECT_EQ(ok, c.accepted) << c.what;
        EXPECT_EQ(ok, qorl::validate_config(copy.data(), copy.size())) << c.what;
        ASSERT_LE(stop, copy.size()) << c.what;
        EXPECT_EQ(c.config.substr(stop), c.stop_before) << c.what;
    }
}

} // namespace

namespace {

struct ReasonCase {
    const char *what;
    std::string config;
    qorl::ScreenReason reason;
    std::string subject;  // the text from the subject on, as far as given
    bool subject_is_key;
};

TEST(ValidateConfigWithStop, SaysWhy) {
    using qorl::ScreenReason;
    const std::string long_value = std::string(120, 'a') + ",env:x";
    const ReasonCase cases[] = {
        {"accepted", with_inbounds(TUN), ScreenReason::NONE, "", false},
        {"forbidden key", with_section(R"("routing":{"a": {"KeyFile":1}})"), ScreenReason::FORBIDDEN_KEY, R"("KeyFile")",
         true},
        {"value rule on a key", with_section(R"("routing":{"a,unix:x":1})"), ScreenReason::UNIX_SOCKET_REFERENCE,
         R"("a,unix:x")", true},
        {"environment past the buffer", with_section(R"("dns":[")" + long_value + "\"]"),
         ScreenReason::ENVIRONMENT_REFERENCE, "\"" + long_value + "\"", false},
        {"data file", with_section(R"("routing":["ext:x.dat:y"])"), ScreenReason::DATA_FILE_REFERENCE,
         R"("ext:x.dat:y")", false},
        {"xdrive", with_section(R"("routing":"a, xdrive")"), ScreenReason::XDRIVE_REFERENCE, R"("a, xdrive")", false},
        {"unknown section", with_section(R"( "Log" :{})"), ScreenReason::UNKNOWN_SECTION, R"("Log")", true},
        {"listen on a path", with_inbound(R"("protocol":"a","listen": "[C:\\x]")"), ScreenReason::LISTEN_ON_PATH,
         R"("[C:\\x]")", false},
        {"listen on a drive", with_inbound(R"("protocol":"a","listen":"_:/x")"), ScreenReason::LISTEN_ON_PATH,
         R"("_:/x")", false},
        {"blank listen", with_inbound(R"("protocol":"a","listen": "[ ]")"), ScreenReason::LISTEN_BLANK, R"("[ ]")",
         false},
        {"blank listen past the buffer", with_inbound(R"("protocol":"a","listen":")" + std::string(100, ' ') + "\""),
         ScreenReason::LISTEN_BLANK, "\"" + std::string(100, ' ') + "\"", false},
        {"listen not a string", with_inbound(R"("protocol":"a","listen":1)"), ScreenReason::LISTEN_NOT_A_STRING, "",
         false},
        {"raw ICMP", with_section(R"("outbounds":[{"finalmask":{"udp":[{"type":"XICMP"}]}}])"),
         ScreenReason::XICMP_REFERENCE, R"("XICMP")", false},
        {"custom socket options", with_section(R"("outbounds":[{"sockopt":{"customSockopt":[]}}])"),
         ScreenReason::FORBIDDEN_KEY, R"("customSockopt")", true},
        {"protocol env", with_inbound(R"("protocol":"env:x")"), ScreenReason::ENVIRONMENT_REFERENCE, R"("env:x")",
         false},
        {"no protocol", with_inbound(R"("port":1)"), ScreenReason::NO_PROTOCOL, "", false},
        {"two tun", with_inbounds(TUN + "," + TUN), ScreenReason::SECOND_TUN_INBOUND, "", false},
        {"no tun", with_inbounds(R"({"protocol":"socks"})"), ScreenReason::NO_TUN_INBOUND, "", false},
        {"tun name", with_tun_settings(R"({"name":"x"})"), ScreenReason::TUN_SETTINGS_NAME, "", false},
        {"too deep", with_section(R"("routing":)" + std::string(70, '[')), ScreenReason::TOO_DEEP, "", false},
        {"api key", with_section(R"("api":{"tag":"a","handler":1})"), ScreenReason::API_KEY, R"("handler")", true},
        {"api listen", with_section(R"("api":{"tag":"a","listen":"0.0.0.0:1"})"), ScreenReason::API_LISTEN,
         R"("0.0.0.0:1")", false},
        {"no inbounds", R"({"dns":{}})", ScreenReason::NO_INBOUNDS, "", false},
        {"empty", "{}", ScreenReason::EMPTY_CONFIGURATION, "", false},
        {"trailing", with_inbounds(TUN) + "x", ScreenReason::TRAILING_TEXT, "", false},
        {"malformed", with_section(R"("routing":[1 2])"), ScreenReason::MALFORMED, "", false},
    };
    for (const ReasonCase &c : cases) {
        std::vector<char> copy(c.config.begin(), c.config.end());
        std::size_t stop = 0;
        qorl::ScreenRefusal refusal{ScreenReason::MALFORMED, true, copy.data()};
        EXPECT_EQ(qorl::validate_config_with_stop(copy.data(), copy.size(), stop, &refusal),
                  c.reason == ScreenReason::NONE)
            << c.what;
        EXPECT_EQ(refusal.reason, c.reason) << c.what;
        if (c.subject.empty()) {
            EXPECT_EQ(refusal.subject, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(refusal.subject, nullptr) << c.what;
        ASSERT_GE(refusal.subject, copy.data()) << c.what;
        std::string from(refusal.subject, static_cast<const char *>(copy.data() + copy.size()));
        from.erase(0, from.find_first_not_of(" \t\r\n"));
        EXPECT_EQ(from.substr(0, c.subject.size()), c.subject) << c.what;
        EXPECT_EQ(refusal.subject_is_key, c.subject_is_key) << c.what;
    }
}

} // namespace
