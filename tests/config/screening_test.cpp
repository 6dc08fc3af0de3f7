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
        {"env", false},
        {"unix", false},
        {"", false},
        {"geoip:geosite:ext:a:b", false},
        {"geosite:geoip:env:x", false},
        {"geoip:!ext:a.dat:b", false},
        {"\x01" "env:x", false},
        {"\tenv:x", false},
        {"extra:1", false},
        {"ext-foo:x", false},
        {"geoip", false},
        {"geoip:", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qorl::is_forbidden_value(c.folded.c_str()), c.forbidden) << c.folded;
}

TEST(IsForbiddenKey, TableAndValueRules) {
    const char *forbidden[] = {
        "certificatefile", "keyfile", "masterkeylog", "qlog", "keylog", "file", "lua",
        "luafile", "script", "scriptpath", "geodata", "geodataupdate", "usesystemhosts",
        "xdrivesettings", "xdrive", "env:x", "ext:custom.dat:a", "unix:x",
    };
    const char *allowed[] = {
        "files", "fil", "tag", "geoip:file", " file", "!file", "keyfil", "certificatefiles",
        "", "scripts", "ext:geoip.dat:a",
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
        {R"("\u0435nv:x")", true},
    };
    for (const auto &c : cases) EXPECT_EQ(value_ok(c.text), c.ok) << c.text;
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
