#include "refusal_text.h"

#include <cstdio>

#include "json_text.h"

namespace qorl {
namespace {

constexpr std::size_t SUBJECT_CHARACTERS = 40;

void append_byte_escape(std::string &out, unsigned byte) {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte & 0xFF);
    out += escape;
}

// C1 controls, invisible format characters, and lone surrogates that UTF-8
// cannot hold, as \uNNNN (a character past U+FFFF as its two surrogates):
// a terminal may act on the first, and an application that shows the reason
// would let the second reorder or hide what it shows.
void append_code_point_escape(std::string &out, unsigned cp) {
    if (cp >= 0x10000) {
        append_code_point_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
        append_code_point_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        return;
    }
    char escape[7];
    std::snprintf(escape, sizeof escape, "\\u%04X", cp & 0xFFFF);
    out += escape;
}

// Unicode 15.0's format characters (category Cf, the bidirectional
// embeddings, overrides, isolates and marks among them) and the line and
// paragraph separators: none shows as itself.
constexpr struct {
    unsigned first, last;
} INVISIBLE_FORMAT[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_invisible_format(unsigned cp) {
    for (const auto &range : INVISIBLE_FORMAT)
        if (cp >= range.first && cp <= range.last) return true;
    return false;
}

// Written as an escape rather than as itself.
bool is_escaped_code_point(unsigned cp) { return (cp >= 0x80 && cp < 0xA0) || is_invisible_format(cp); }

void append_code_point(std::string &out, unsigned cp) {
    if (cp < 0x20 || cp == 0x7F) {
        append_byte_escape(out, cp);
    } else if (is_escaped_code_point(cp)) {
        append_code_point_escape(out, cp);
    } else {
        append_utf8(out, cp);
    }
}

bool read_hex4(const unsigned char *&p, const unsigned char *end, unsigned &value) {
    if (end - p < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = *p++;
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        value = value * 16 + digit;
    }
    return true;
}

// The subject string as the core would read it, in its own letter case:
// escapes decoded, control characters as \xNN, C1 controls and invisible
// format characters as \uNNNN, cut to 40 characters.
std::string subject_text(const char *subject, const char *text_end) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(subject);
    const unsigned char *end = reinterpret_cast<const unsigned char *>(text_end);
    while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    std::string out;
    if (p == end || *p != '"') return out;
    ++p;
    for (std::size_t count = 0; count < SUBJECT_CHARACTERS && p != end && *p != '"'; ++count) {
        const unsigned char b = *p++;
        if (b == '\\' && p != end) {
            const unsigned char e = *p++;
            unsigned cp = e;
            switch (e) {
            case 'b': cp = 0x08; break;
            case 'f': cp = 0x0C; break;
            case 'n': cp = 0x0A; break;
            case 'r': cp = 0x0D; break;
            case 't': cp = 0x09; break;
            case 'u': {
                if (!read_hex4(p, end, cp)) return out;
                unsigned low = 0;
                const unsigned char *after = p;
                if (cp >= 0xD800 && cp < 0xDC00 && end - p >= 2 && p[0] == '\\' && p[1] == 'u' &&
                    (after += 2, read_hex4(after, end, low)) && low >= 0xDC00 && low < 0xE000) {
                    p = after;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xD800 && cp < 0xE000) {
                    append_code_point_escape(out, cp);
                    continue;
                }
                break;
            }
            default: break;
            }
            append_code_point(out, cp);
        } else if (const std::size_t length = b >= 0x80 ? utf8_sequence_length(p - 1, static_cast<std::size_t>(end - p) + 1) : 0;
                   length != 0) {
            // A well-formed sequence passes as it is, unless it is one to escape.
            unsigned cp = b & (0xFF >> (length + 1));
            for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (p[i - 1] & 0x3F);
            if (is_escaped_code_point(cp)) {
                append_code_point_escape(out, cp);
            } else {
                out.append(reinterpret_cast<const char *>(p - 1), length);
            }
            p += length - 1;
        } else if (b >= 0xC0 && b < 0xF8) {
            // A malformed sequence is one character; its bytes pass as they
            // are, for the JSON form to show as U+FFFD.
            out += static_cast<char>(b);
            while (p != end && (*p & 0xC0) == 0x80) out += static_cast<char>(*p++);
        } else if (b < 0x20 || b >= 0x7F) {
            append_byte_escape(out, b);
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

} // namespace

std::string refusal_text(const ScreenRefusal &refusal, const char *text_end) {
    // Appended piece by piece: g++ 12 at -O3 warns falsely on "..." + string.
    std::string quoted;
    if (refusal.subject != nullptr) {
        quoted += '"';
        quoted += subject_text(refusal.subject, text_end);
        quoted += '"';
    }
    std::string named = refusal.subject_is_key ? "key " : "value ";
    named += quoted;
    switch (refusal.reason) {
    case ScreenReason::NONE: return "accepted";
    case ScreenReason::MALFORMED: return "malformed JSON";
    case ScreenReason::TRAILING_TEXT: return "text after the configuration object";
    case ScreenReason::TOO_DEEP: return "nesting deeper than 64";
    case ScreenReason::FORBIDDEN_KEY: return "key " + quoted + " is not allowed";
    case ScreenReason::ENVIRONMENT_REFERENCE: return named + " references the environment";
    case ScreenReason::UNIX_SOCKET_REFERENCE: return named + " names a Unix socket";
    case ScreenReason::DATA_FILE_REFERENCE: return named + " names a data file other than geoip.dat and geosite.dat";
    case ScreenReason::XDRIVE_REFERENCE: return named + " refers to xdrive";
    case ScreenReason::XICMP_REFERENCE: return named + " asks for raw ICMP sockets";
    case ScreenReason::UNKNOWN_SECTION: return "section " + quoted + " is not allowed in tunnel mode";
    case ScreenReason::EMPTY_CONFIGURATION: return "the configuration object is empty";
    case ScreenReason::NO_INBOUNDS: return "no \"inbounds\" section";
    case ScreenReason::SECOND_INBOUNDS: return "a second \"inbounds\" section";
    case ScreenReason::INBOUNDS_NOT_A_LIST: return "\"inbounds\" is not a list of inbound objects";
    case ScreenReason::EMPTY_INBOUND: return "an empty inbound";
    case ScreenReason::NO_TUN_INBOUND: return "no tun inbound";
    case ScreenReason::SECOND_TUN_INBOUND: return "a second tun inbound";
    case ScreenReason::NO_PROTOCOL: return "an inbound without \"protocol\"";
    case ScreenReason::SECOND_PROTOCOL: return "a second \"protocol\" in an inbound";
    case ScreenReason::PROTOCOL_NOT_A_STRING: return "an inbound \"protocol\" that is not a string";
    case ScreenReason::LISTEN_ON_PATH: return "inbound listens on a path (" + quoted + ")";
    case ScreenReason::LISTEN_BLANK: return "inbound listens on a blank address (" + quoted + ")";
    case ScreenReason::LISTEN_NOT_A_STRING: return "an inbound \"listen\" that is not a string";
    case ScreenReason::DOMAIN_RULE_NOT_ASCII: return "a domain rule with a character outside ASCII (" + quoted + ")";
    case ScreenReason::SECOND_SETTINGS: return "a second \"settings\" in an inbound";
    case ScreenReason::TUN_WITHOUT_SETTINGS: return "the tun inbound has no \"settings\"";
    case ScreenReason::TUN_SETTINGS_NAME: return "the tun settings lack \"name\": \"tun_qorl\"";
    case ScreenReason::SECOND_TUN_NAME: return "a second \"name\" in the tun settings";
    case ScreenReason::TUN_SETTING_UNREAD: return "the tun setting " + quoted + " is not read by this core";
    case ScreenReason::API_KEY: return "key " + quoted + " is not allowed in \"api\"";
    case ScreenReason::API_SECOND_KEY: return "a second " + quoted + " in \"api\"";
    case ScreenReason::API_TAG_NOT_A_STRING: return "an \"api\" tag that is not a string";
    case ScreenReason::API_LISTEN: return "\"api\" listens elsewhere than \"127.0.0.1:10813\" (" + quoted + ")";
    case ScreenReason::API_SERVICES: return "\"api\" services other than [\"StatsService\"]";
    case ScreenReason::API_INCOMPLETE: return "\"api\" lacks \"tag\" or \"services\"";
    }
    return "refused";
}

} // namespace qorl
