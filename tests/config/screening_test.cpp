#include "config/policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qorl::JsonCursor;

TEST(IsForbiddenValue, WorkedExamples) {
    const struct {
        std::string folded;
        bool forbidden;
    } cases[] = {
        {"geoip:cn", false},
        {"ext:geoip.dat:cn", false},
        {"ext:geosite.dat:", false},
        {"ext-ip:geoip.dat:private", false},
        {"ext-site:geoip.dat:x", false},
        {"ext-domain:geosite.dat:x", false},
        {"!ext-site:geosite.dat:ads", false},
        {"geosite:ext:geoip.dat:x", false},
        {"geosite:ext:custom.dat:ads", true},
        {"ext-domain:mydata.dat:x", true},
        {"ext:geoip.dat", true},
        {"ext:", true},
        {"ext-ip:", true},
        {"ext-site:geoip.datx", true},
        {"env:path", true},
        {"geoip:env:x", true},
        {"geosite:unix:x", true},
        {"! !env:x", true},
        {"  unix:/tmp/s", true},
        {"xdrive", true},
        {"!xdrive", true},
        {"geoip:xdrive", true},
        {"xdrive:a", false},
        {"xdrives", false},
        {"xdriv", false},
        {"xicmp", true},
        {"!xicmp", true},
        {"geosite:xicmp", true},
        {"xicmp:a", false},
        {"xicmps", false},
        {"xicm", false},
        {"env", false},
        {"unix", false},
        {"", false},
        {"geoip:geosite:ext:a:b", false},
        {"geosite:geoip:env:x", false},
        {"geoip:!ext:a.dat:b", false},
        {"\x01" "env:x", true},
        {"\x01!\x01 ext:x.dat:y", true},
        {"\tenv:x", false},
        {"extra:1", false},
        {"ext-foo:x", false},
        {"geoip", false},
        {"geoip:", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qorl::is_forbidden_value(c.folded.c_str()), c.forbidden) << c.folded;
}

// The core splits list strings at commas and trims each element, so every
// segment is judged, from its first byte past any run of spaces, '!' and
// folded non-ASCII or control characters.
TEST(IsForbiddenValue, EverySegment) {
    const struct {
        std::string folded;
        bool forbidden;
    } cases[] = {
        {"geoip:private,ext:../../x.dat:tag", true},
        {"full:a,ext:x.dat:y", true},
        {"53,env:name", true},
        {"53, env:name", true},
        {"53,\x01\x01" "env:name", true},
        {"a,,unix:/x", true},
        {"a,xdrive", true},
        {"xdrive,a", true},
        {"a,geoip:xdrive", true},
        {"udp, xicmp", true},
        {"xicmp,a", true},
        {"a,xicmps,xicmp:1", false},
        {"geoip:cn,ext:geoip.dat:cn,ext-site:geosite.dat:ads", false},
        {"a,xdrive:1,xdrives", false},
        {"a,b,env", false},
        {",,,", false},
        {"a,", false},
        {"geoip:cn,geoip:!ext:a.dat:b", false},
        {std::string(100, '!') + "ext:other.dat:x", true},
        {std::string(100, '\x01') + "env:x", true},
        {std::string(100, 'a') + ",env:x", true},
        // The longest prefixes fit the 31 bytes that a segment is judged on.
        {"geosite:ext-domain:geosite.dat:" + std::string(70, 'a'), false},
        {"geosite:ext-domain:geosite.da:" + std::string(70, 'a'), true},
        {"geosite:ext-domain:" + std::string(70, 'a'), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qorl::is_forbidden_value(c.folded.c_str()), c.forbidden) << c.folded;
}

TEST(IsForbiddenKey, TableAndValueRules) {
    const char *forbidden[] = {
        "certificatefile", "keyfile", "masterkeylog", "qlog", "keylog", "file", "lua",
        "luafile", "script", "scriptpath", "geodata", "geodataupdate", "usesystemhosts",
        "xdrivesettings", "dest", "target", "masquerade", "webhook", "dssettings", "customsockopt",
        "xdrive", "xicmp", "env:x", "ext:custom.dat:a", "unix:x", "a,env:x",
    };
    const char *allowed[] = {
        "files", "fil", "tag", "geoip:file", " file", "!file", "keyfil", "certificatefiles",
        "", "scripts", "ext:geoip.dat:a", "destination", "targets", " dest", "a,dest",
        "sockopt", "customsockopts", "customsockop", "custom",
    };
    for (const char *key : forbidden) EXPECT_TRUE(qorl::is_forbidden_key(key)) << key;
    for (const char *key : allowed) EXPECT_FALSE(qorl::is_forbidden_key(key)) << key;
}

struct Text {
    std::vector<char> bytes;
    explicit Text(const std::string &s) : bytes(s.begin(), s.end()) {}
    JsonCursor cursor() const { return {bytes.data(), bytes.data() + bytes.size()}; }
};

bool value_ok(const std::string &s, unsigned depth = 1) {
    Text text(s);
    JsonCursor cursor = text.cursor();
    return qorl::validate_value(cursor, depth);
}

TEST(ValidateValue, GenericRules) {
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {"{}", true},
        {"{ }", true},
        {"[]", true},
        {"[ ]", true},
        {R"({"a":1,"a":2})", true},
        {R"({"a":{"b":[1,"x",{"c":null}]},"d":true})", true},
        {"tru", true},
        {"1e", true},
        {"-", true},
        {"True", false},
        {"NaN", false},
        {"Infinity", false},
        {R"({"a":1,})", false},
        {"[1,]", false},
        {"[,]", false},
        {"[1 2]", false},
        {R"({"a" 1})", false},
        {R"({"a"})", false},
        {":", false},
        {"", false},
        {"   ", false},
        {R"({"a":1)", false},
        {"[1", false},
        {R"({1:2})", false},
        {R"({"a":{"File":1}})", false},
        {R"({"LuaFile":1})", false},
        {R"({"x":[{"y":{"usesystemhosts":false}}]})", false},
        {R"(["geoip:cn","env:HOME"])", false},
        {R"("\u0065nv:x")", false},
        {R"({"ext:custom.dat:a":1})", false},
        {R"({"k":"ext:geosite.dat:cn"})", true},
        // Go reads these keys as the forbidden ones.
        {R"({"ma\u017fterKeyLog":"/tmp/k"})", false},
        {R"({"\u212AeyFile":"/tmp/k"})", false},
        {"{\"ma\xC5\xBFterKeyLog\":1}", false},
        {"{\"\xE2\x84\xAA" "eyFile\":1}", false},
        {R"({"u\u017fe\u017FystemHosts":true})", false},
        {R"({"\u017Fcript":1})", false},
        {R"("\u212Aey")", true},
        // The engine lowers type names with strings.ToLower, which takes
        // U+0130 to "i"; it compares "unix:", "env:" and file names as
        // written, and Go's key match leaves U+0130 apart.
        {R"({"t":"x\u0130cmp"})", false},
        {"[\"x\xC4\xB0" "cmp\"]", false},
        {R"("xdr\u0130ve")", false},
        {R"("un\u0130x:/run/s")", true},
        {R"("ext:geo\u0130p.dat:cn")", false},
        {"\"ext:geos\xC4\xB0te.dat:cn\"", false},
        {R"("ext:geo\u017fite.dat:cn")", false},
        {R"("ext-\u017fite:geosite.dat:cn")", true},
        {R"("geo\u0130p:ext:x.dat:y")", true},
        {R"("ext:GeoIP.DAT:cn")", true},
        {std::string("\"").append(120, ' ').append("x\\u0130cmp\""), false},
        {R"({"f\u0130le":1})", true},
        {R"("x\u0131cmp")", true},
        {R"("\u0435nv:x")", true},
        // An escaped comma is a comma to the core, and a tab escape a space.
        {R"("a\u002cenv:x")", false},
        {R"("a,\tenv:x")", false},
        {R"("\u00a0\u3000env:x")", false},
        {R"({"a,unix:x":1})", false},
        {R"({"Dest":"/p"})", false},
        {R"({"dsSettings":{"path":"/p"}})", false},
        {R"("53,8.8.8.8, 1.1.1.1")", true},
    };
    for (const auto &c : cases) EXPECT_EQ(value_ok(c.text), c.ok) << c.text;
}

// Strings longer than their 96-byte buffer are judged on the whole text: the
// significant bytes may sit anywhere, before, across or after the cut.
TEST(ValidateValue, WholeLongStrings) {
    const struct {
        const char *what;
        std::string padding;  // as the JSON text holds it, one character each
    } paddings[] = {
        {"spaces", " "}, {"exclamation marks", "!"}, {"no-break spaces", "\\u00a0"},
        {"tab escapes", "\\t"}, {"raw U+3000", "\xE3\x80\x80"},
    };
    const std::size_t counts[] = {0, 1, 60, 90, 94, 95, 96, 120, 5000};
    for (const auto &p : paddings) {
        for (std::size_t count : counts) {
            std::string pad;
            for (std::size_t i = 0; i < count; ++i) pad += p.padding;
            const std::string where = std::string(p.what) + " x" + std::to_string(count);
            EXPECT_FALSE(value_ok("\"" + pad + "env:x\"")) << where;
            EXPECT_FALSE(value_ok("[\"" + pad + "ext:x.dat:y\"]")) << where;
            EXPECT_FALSE(value_ok("{\"" + pad + "unix:x\":1}")) << where;
            EXPECT_TRUE(value_ok("\"" + pad + "envy\"")) << where;
            EXPECT_TRUE(value_ok("\"" + pad + "ext:geoip.dat:cn\"")) << where;
        }
    }
    for (std::size_t count : counts) {
        const std::string words(count, 'a');
        EXPECT_FALSE(value_ok("\"" + words + ",env:x\"")) << count;
        EXPECT_FALSE(value_ok("\"" + words + "\\u002c \\u0021xdrive\"")) << count;
        EXPECT_FALSE(value_ok("\"" + words + ",geosite:ext-domain:my.dat:x," + words + "\"")) << count;
        EXPECT_TRUE(value_ok("\"" + words + ",xdrive:1,envy," + words + "\"")) << count;
        EXPECT_FALSE(value_ok("\"" + words + ",xicmp\"")) << count;
        EXPECT_TRUE(value_ok("\"" + words + ",xicmps,xicmp:1\"")) << count;
        EXPECT_TRUE(value_ok("\"" + words + ",geosite:ext-domain:geosite.dat:x\"")) << count;
        // Still a well-formed string to its end.
        EXPECT_FALSE(value_ok("\"" + words + ",a\\x\"")) << count;
        EXPECT_FALSE(value_ok("\"" + words + ",a")) << count;
    }
}

TEST(ValidateValue, StopsJustPastTheValue) {
    Text text(R"( [1, {"a":"b"}] , 2)");
    JsonCursor cursor = text.cursor();
    ASSERT_TRUE(qorl::validate_value(cursor, 1));
    EXPECT_EQ(std::string(cursor.current, cursor.end), " , 2");
}

std::string nested_arrays(unsigned count, const std::string &inner) {
    return std::string(count, '[') + inner + std::string(count, ']');
}

TEST(ValidateValue, DepthLimit) {
    EXPECT_TRUE(value_ok("1", 64));
    EXPECT_FALSE(value_ok("1", 65));
    EXPECT_TRUE(value_ok("[]", 64));
    EXPECT_TRUE(value_ok("{}", 64));
    EXPECT_FALSE(value_ok("[1]", 64));
    EXPECT_FALSE(value_ok(R"({"a":1})", 64));
    EXPECT_TRUE(value_ok("[1]", 63));
    EXPECT_TRUE(value_ok(R"(["a","b"])", 63));
    EXPECT_FALSE(value_ok(R"(["a"])", 64));
    EXPECT_FALSE(value_ok(R"([1,"a"])", 64));
    EXPECT_FALSE(value_ok(R"(["env:x"])", 63));
    // From a section value at depth 1.
    EXPECT_TRUE(value_ok(nested_arrays(63, "1")));
    EXPECT_FALSE(value_ok(nested_arrays(64, "1")));
    EXPECT_TRUE(value_ok(nested_arrays(64, "")));
    EXPECT_FALSE(value_ok(nested_arrays(65, "")));
    std::string objects = "1";
    for (int i = 0; i < 63; ++i) objects = "{\"a\":" + objects + "}";
    EXPECT_TRUE(value_ok(objects));
    EXPECT_FALSE(value_ok("{\"a\":" + objects + "}"));
    // Far deeper than the limit: refused without exhausting the stack.
    EXPECT_FALSE(value_ok(nested_arrays(200000, "1")));
    EXPECT_FALSE(value_ok(std::string(200000, '[')));
}

} // namespace
