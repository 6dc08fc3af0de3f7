#include "config/json_scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reference_string_reader.h"

namespace {

using qorl::JsonCursor;

// The text lives in an exact-size block, so a read past its end reads
// outside what the scanner was given.
struct Text {
    std::vector<char> bytes;
    explicit Text(const std::string &s) : bytes(s.begin(), s.end()) {}
    JsonCursor cursor() const { return {bytes.data(), bytes.data() + bytes.size()}; }
    std::string rest(const JsonCursor &c) const { return std::string(c.current, c.end); }
};

struct StringCase {
    const char *what;
    std::string text;
    std::size_t cap;
    bool ok;
    std::string folded;  // when ok
    std::string rest;    // text left after a successful read
};

void expect_read(const StringCase &c) {
    SCOPED_TRACE(c.what);
    Text text(c.text);
    JsonCursor cursor = text.cursor();
    std::vector<char> buf(c.cap + 1, '\x7f');
    const bool ok = qorl::json_read_string(cursor, buf.data(), c.cap);
    ASSERT_EQ(ok, c.ok);
    EXPECT_GE(cursor.current, text.bytes.data());
    EXPECT_LE(cursor.current, cursor.end);
    if (!ok) return;
    if (c.cap == 0) {
        EXPECT_EQ(buf[0], '\x7f');
    } else {
        EXPECT_EQ(std::string(buf.data()), c.folded);
    }
    EXPECT_EQ(text.rest(cursor), c.rest);
}

TEST(JsonReadString, FoldsAndDecodes) {
    const StringCase cases[] = {
        {"escapes and trailing text", "  \"Hello\\u0041\\n\\/\"rest", 96, true, "helloa\x01/", "rest"},
        {"cut to capacity", "\"ABCDEF\"x", 4, true, "abc", "x"},
        {"capacity one keeps nothing", "\"ABCDEF\"", 1, true, "", ""},
        {"capacity zero writes nothing", "\"ABCDEF\"", 0, true, "", ""},
        {"UTF-8 two bytes", "\"\xC3\xA9\"", 96, true, "\x01\x01", ""},
        {"escaped non-ASCII", "\"\\u00e9\\u0141\"", 96, true, "\x01\x01", ""},
        {"escaped Z both cases", "\"\\u005A\\u005a\"", 96, true, "zz", ""},
        {"empty", "\"\"", 96, true, "", ""},
        {"control escapes", "\"\\b\\f\\n\\r\\t\"", 96, true, "\x01\x01\x01\x01\x01", ""},
        {"escaped quote and backslash", "\"\\\"\\\\\"", 96, true, "\"\\", ""},
        {"NUL and control escapes", "\"\\u0000\\u0001\\u007f\"", 96, true, "\x01\x01\x01", ""},
        {"raw DEL", "\"a\x7f" "b\"", 96, true, "a\x01" "b", ""},
        {"unpaired surrogates stay apart", "\"\\ud83d\\ude00\"", 96, true, "\x01\x01", ""},
        {"escaped letter", "\"in\\u0062ounds\"", 96, true, "inbounds", ""},
        {"bad escape U", "\"\\U0041\"", 96, false, "", ""},
        {"bad escape x", "\"\\x41\"", 96, false, "", ""},
        {"bad escape apostrophe", "\"\\'\"", 96, false, "", ""},
        {"quote taken as fourth digit", "\"\\u004\"", 96, false, "", ""},
        {"text ends in escape", "\"\\u12", 96, false, "", ""},
        {"text ends after backslash", "\"ab\\", 96, false, "", ""},
        {"open at end", "\"abc", 96, false, "", ""},
        {"only opening quote", "\"", 96, false, "", ""},
        {"ends with escaped quote", "\"abc\\\"", 96, false, "", ""},
        {"raw tab", "\"a\tb\"", 96, false, "", ""},
        {"raw line feed", "\"a\nb\"", 96, false, "", ""},
        {"raw zero byte", std::string("\"a\0b\"", 5), 96, false, "", ""},
        {"vertical tab is not whitespace", "\v\"a\"", 96, false, "", ""},
        {"form feed is not whitespace", "\f\"a\"", 96, false, "", ""},
        {"no quote", "abc", 96, false, "", ""},
        {"empty text", "", 96, false, "", ""},
        // Past the kept bytes the body is still checked.
        {"bad escape after the cut", "\"ABCDEF\\q\"", 4, false, "", ""},
        {"control byte after the cut", "\"ABCDEF\x01\"", 4, false, "", ""},
        {"open after the cut", "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 4, false, "", ""},
        {"escaped quote after the cut", "\"ABCDEF\\\"GH\"!", 4, true, "abc", "!"},
    };
    for (const StringCase &c : cases) expect_read(c);
}

// Go's key match folds U+017F onto "s" and U+212A onto "k".
TEST(JsonReadString, FoldsLongSAndKelvinOntoAscii) {
    const StringCase cases[] = {
        {"raw long s", "\"ma\xC5\xBFterKeyLog\"", 96, true, "masterkeylog", ""},
        {"raw kelvin", "\"\xE2\x84\xAA" "eyFile\"", 96, true, "keyfile", ""},
        {"escaped long s, lower hex", "\"li\\u017ften\"", 96, true, "listen", ""},
        {"escaped long s, upper hex", "\"\\u017Fettings\"", 96, true, "settings", ""},
        {"escaped kelvin, upper hex", "\"\\u212Aey\"", 96, true, "key", ""},
        {"escaped kelvin, lower hex", "\"\\u212aey\"", 96, true, "key", ""},
        {"one byte per character", "\"\xC5\xBF\xE2\x84\xAA\"", 3, true, "sk", ""},
        {"lower-case neighbours stay 0x01", "\"\\u017e\\u0180\\u2129\\u212b\"", 96, true,
         "\x01\x01\x01\x01", ""},
        {"C5 without BF", "\"\xC5\xBE" "a\"", 96, true, "\x01\x01" "a", ""},
        {"C5 before the quote", "\"\xC5\"", 96, true, "\x01", ""},
        {"E2 84 without AA", "\"\xE2\x84\xAB\"", 96, true, "\x01\x01\x01", ""},
        {"E2 84 before the quote", "\"\xE2\x84\"", 96, true, "\x01\x01", ""},
        {"lead byte at the end of the text", "\"\xE2\x84", 96, false, "", ""},
        {"dotless i and others unchanged", "\"\\u0131\\u212B\"", 96, true, "\x01\x01", ""},
    };
    for (const StringCase &c : cases) expect_read(c);
}

// In a value U+0130 reads as a mark of its own, which only the words the
// engine lowers with strings.ToLower take for "i"; U+017F reads as any
// other character there, since ToLower keeps it. In a key U+0130 is any
// other character, and U+017F is "s", as Go's key match has them.
TEST(JsonReadString, FoldsDottedCapitalIAndLongSByKeyOrValue) {
    const struct {
        const char *what;
        std::string text;
        std::size_t cap;
        std::string as_value;
        std::string as_key;
    } cases[] = {
        {"raw", "\"x\xC4\xB0" "cmp\"", 96, "x\x02" "cmp", "x\x01\x01" "cmp"},
        {"escaped, upper hex", "\"x\\u0130cmp\"", 96, "x\x02" "cmp", "x\x01" "cmp"},
        {"escaped, lower hex", "\"\\u0130\"", 96, "\x02", "\x01"},
        {"one byte per character", "\"\xC4\xB0\xC4\xB0\xC4\xB0\"", 3, "\x02\x02", "\x01\x01"},
        {"past a chunk of plain bytes", std::string("\"").append(20, 'a').append("\xC4\xB0\""), 96,
         std::string(20, 'a') + "\x02", std::string(20, 'a') + "\x01\x01"},
        {"neighbours stay 0x01", "\"\\u012f\\u0131\\u0230\"", 96, "\x01\x01\x01", "\x01\x01\x01"},
        {"C4 without B0", "\"\xC4\xB1" "a\"", 96, "\x01\x01" "a", "\x01\x01" "a"},
        {"C4 before the quote", "\"\xC4\"", 96, "\x01", "\x01"},
        {"raw long s", "\"geo\xC5\xBFite\"", 96, "geo\x01\x01ite", "geosite"},
        {"escaped long s", "\"geo\\u017fite\"", 96, "geo\x01ite", "geosite"},
        {"kelvin both ways", "\"\\u212a\xE2\x84\xAA\"", 96, "kk", "kk"},
    };
    for (const auto &c : cases) {
        for (const qorl::StringFold fold : {qorl::StringFold::VALUE, qorl::StringFold::KEY}) {
            SCOPED_TRACE(std::string(c.what) + (fold == qorl::StringFold::VALUE ? ", value" : ", key"));
            Text text(c.text);
            JsonCursor cursor = text.cursor();
            std::vector<char> buf(c.cap, '\x7f');
            ASSERT_TRUE(qorl::json_read_string(cursor, buf.data(), c.cap, fold));
            EXPECT_EQ(std::string(buf.data()), fold == qorl::StringFold::VALUE ? c.as_value : c.as_key);
            EXPECT_EQ(text.rest(cursor), "");
        }
    }
    Text open("\"\xC4");
    JsonCursor cursor = open.cursor();
    char buf[8];
    EXPECT_FALSE(qorl::json_read_string(cursor, buf, sizeof buf, qorl::StringFold::VALUE));
}

// The scanner takes whole chunks at a time; every length and every position
// of an unusual byte must read exactly as the plain byte loop does, as a key
// and as a value.
TEST(JsonReadString, MatchesPlainReadingAcrossChunkBoundaries) {
    const std::string specials[] = {
        "\"",        "\\n",    "\\u017F", "\\u212a", "\\u0041", "\\q",   "\\u00",
        "\x01",      "\x1f",   "\x7f",    "\x80",    "\xC5\xBF", "\xE2\x84\xAA",
        "\xC5",      "\xE2\x84", "A",     "Z",       "@",       "[",     "\xff",
        "\xC4\xB0", "\xC4",  "\\u0130",
    };
    const std::size_t caps[] = {0, 1, 2, 15, 16, 17, 33, 64, 96};
    int compared = 0;
    for (std::size_t length = 0; length <= 130; ++length) {
        for (const std::string &special : specials) {
            for (std::size_t at : {std::size_t(0), length / 2, length}) {
                std::string body;
                for (std::size_t i = 0; i < length; ++i) body.push_back("aBc-Yz09 /"[i % 10]);
                body.insert(at, special);
                for (bool closed : {true, false}) {
                    const std::string s = "\"" + body + (closed ? "\"tail" : "");
                    for (std::size_t cap : caps) {
                        for (const qorl::StringFold fold : {qorl::StringFold::KEY, qorl::StringFold::VALUE}) {
                            Text text(s);
                            JsonCursor cursor = text.cursor();
                            std::vector<char> buf(cap + 1, '\x7f');
                            const bool ok = qorl::json_read_string(cursor, buf.data(), cap, fold);
                            const qorl_test::ReferenceRead ref = qorl_test::reference_read_string(
                                reinterpret_cast<const unsigned char *>(text.bytes.data()),
                                text.bytes.size(), cap, fold == qorl::StringFold::VALUE);
                            ASSERT_EQ(ok, ref.ok) << "length " << length << " cap " << cap;
                            if (ok && cap > 0) {
                                ASSERT_EQ(std::string(buf.data()), ref.folded)
                                    << "length " << length << " cap " << cap;
                            }
                            if (ok) {
                                ASSERT_EQ(cursor.current, text.bytes.data() + ref.consumed);
                            }
                            ++compared;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 0);
}

TEST(JsonExpect, ConsumesWhitespaceEvenOnMismatch) {
    Text mismatch("  x");
    JsonCursor c = mismatch.cursor();
    EXPECT_FALSE(qorl::json_expect(c, ']'));
    EXPECT_EQ(mismatch.rest(c), "x");

    Text empty("");
    c = empty.cursor();
    EXPECT_FALSE(qorl::json_expect(c, ']'));

    Text match(" \r\n\t]z");
    c = match.cursor();
    EXPECT_TRUE(qorl::json_expect(c, ']'));
    EXPECT_EQ(match.rest(c), "z");

    // A byte above 0x7F is never punctuation, even where a signed char would
    // compare equal.
    Text high("\xDD");
    c = high.cursor();
    EXPECT_FALSE(qorl::json_expect(c, ']'));
}

TEST(JsonSkipWs, StopsAtTheFirstOtherByte) {
    const struct {
        std::string text;
        std::string rest;
    } cases[] = {
        {"", ""},
        {"a", "a"},
        {"   ", ""},
        {std::string(100, ' ') + "x", "x"},
        {std::string(37, '\t') + "\n\r \v", "\v"},
        {std::string(16, ' ') + "\f", "\f"},
        {" \xA0", "\xA0"},
    };
    for (const auto &c : cases) {
        Text text(c.text);
        JsonCursor cursor = text.cursor();
        qorl::json_skip_ws(cursor);
        EXPECT_EQ(text.rest(cursor), c.rest) << "text of " << c.text.size() << " bytes";
    }
}

TEST(JsonScanScalar, TakesAnyRunOfScalarBytes) {
    const struct {
        const char *text;
        bool ok;
        const char *rest;
    } cases[] = {
        {"1 2", true, " 2"},     {"tru", true, ""},       {"1e", true, ""},
        {"--", true, ""},        {"eel", true, ""},       {"0x1F", true, "x1F"},
        {"-12.5E+3,", true, ","}, {"nullfalse}", true, "}"},
        {"True", false, "True"}, {"NaN", false, "NaN"},   {"Infinity", false, "Infinity"},
        {"'a'", false, "'a'"},   {"", false, ""},         {"]", false, "]"},
    };
    for (const auto &c : cases) {
        Text text(c.text);
        JsonCursor cursor = text.cursor();
        EXPECT_EQ(qorl::json_scan_scalar(cursor), c.ok) << c.text;
        EXPECT_EQ(text.rest(cursor), c.rest) << c.text;
    }
}

} // namespace
