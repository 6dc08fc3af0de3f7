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

// C1 controls, and lone surrogates that UTF-8 cannot hold, as \uNNNN: a
// terminal may act on the former.
void append_code_point_escape(std::string &out, unsigned cp) {
    char escape[7];
    std::snprintf(escape, sizeof escape, "\\u%04X", cp & 0xFFFF);
    out += escape;
}

void append_code_point(std::string &out, unsigned cp) {
    if (cp < 0x20 || cp == 0x7F) {
        append_byte_escape(out, cp);
    } else if (cp >= 0x80 && cp < 0xA0) {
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
// escapes decoded, control characters as \xNN, cut to 40 characters.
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
        } else if (b == 0xC2 && p != end && *p >= 0x80 && *p < 0xA0) {
            append_code_point_escape(out, *p++);
        } else if (b >= 0xC0 && b < 0xF8) {
            // A UTF-8 sequence is one character; its bytes pass as they are.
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
    case ScreenReason::SECOND_SETTINGS: return "a second \"settings\" in an inbound";
    case ScreenReason::TUN_WITHOUT_SETTINGS: return "the tun inbound has no \"settings\"";
    case ScreenReason::TUN_SETTINGS_NAME: return "the tun settings lack \"name\": \"tun_qorl\"";
    case ScreenReason::SECOND_TUN_NAME: return "a second \"name\" in the tun settings";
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
