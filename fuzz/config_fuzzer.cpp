// libFuzzer target: every input is screened from an exact-size heap copy,
// the two entry points must agree, the chunked scanner must read every
// string (as a key and as a value) and whitespace run exactly as the plain
// byte loop does, and the
// string screen, which judges long strings as it reads them, must reach
// the verdict that the rules give on the whole folded text, and the listen
// rule the one its plain statement gives.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/json_scanner.h"
#include "config/policy.h"
#include "config/screening_impl.h"
#include "reference_string_reader.h"

namespace {

void check(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "config_fuzzer: %s\n", what);
        std::abort();
    }
}

constexpr qorl::StringFold FOLDS[] = {qorl::StringFold::KEY, qorl::StringFold::VALUE};

void check_string_reads(const char *text, std::size_t size, qorl::StringFold fold) {
    const std::size_t caps[] = {0, 1, 5, 17, 64, 96};
    for (std::size_t cap : caps) {
        std::unique_ptr<char[]> buf(new char[cap == 0 ? 1 : cap]);
        qorl::JsonCursor cursor{text, text + size};
        const bool ok = qorl::json_read_string(cursor, buf.get(), cap, fold);
        const qorl_test::ReferenceRead ref = qorl_test::reference_read_string(
            reinterpret_cast<const unsigned char *>(text), size, cap, fold == qorl::StringFold::VALUE);
        check(ok == ref.ok, "string verdict differs from the plain reading");
        check(cursor.current >= text && cursor.current <= text + size, "cursor left the text");
        if (!ok) continue;
        check(cursor.current == text + ref.consumed, "string end differs from the plain reading");
        if (cap == 0) continue;
        check(std::strlen(buf.get()) == ref.folded.size() &&
                  std::memcmp(buf.get(), ref.folded.data(), ref.folded.size()) == 0,
              "folded string differs from the plain reading");
    }
}

// The listen rules stated plainly over the whole folded address: past runs
// of space and 0x01, one '[' and the runs again, the first three bytes.
qorl::ListenRule plain_listen_rule(const std::string &folded) {
    std::size_t i = folded.find_first_not_of(" \x01");
    if (i == std::string::npos) return qorl::ListenRule::BLANK;
    const bool bracketed = folded[i] == '[';
    if (bracketed) {
        i = folded.find_first_not_of(" \x01", i + 1);
        if (i == std::string::npos) return qorl::ListenRule::BLANK;
    }
    const std::string head = folded.substr(i, 3) + std::string(3, '\0');
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    if (bracketed && head[0] == ']') return qorl::ListenRule::BLANK;
    if (std::strchr("/@\\", head[0]) != nullptr) return qorl::ListenRule::PATH;
    if (std::islower(static_cast<unsigned char>(head[0])) && head[1] == ':') return qorl::ListenRule::PATH;
    if (head[1] == ':' && separator(head[2])) return qorl::ListenRule::PATH;
    if (head[0] == ':' && separator(head[1])) return qorl::ListenRule::PATH;
    return qorl::ListenRule::ALLOWED;
}

void check_screened_string(const char *text, std::size_t size, qorl::StringFold fold) {
    qorl::JsonCursor cursor{text, text + size};
    qorl::ScreenedString screened;
    const bool ok = qorl::read_screened_string(cursor, screened, true, fold);
    const qorl_test::ReferenceRead whole = qorl_test::reference_read_string(
        reinterpret_cast<const unsigned char *>(text), size, static_cast<std::size_t>(-1),
        fold == qorl::StringFold::VALUE);
    check(ok == whole.ok, "screened string verdict differs from the plain reading");
    if (!ok) return;
    check(cursor.current == text + whole.consumed, "screened string end differs from the plain reading");
    check(screened.rule == qorl::value_rule(whole.folded.c_str(), true),
          "value rule differs from the rule over the whole folded text");
    check(screened.listen == qorl::listen_rule(whole.folded.c_str()),
          "listen rule differs from the rule over the whole folded text");
    check(screened.listen == plain_listen_rule(whole.folded),
          "listen rule differs from its plain statement");
}

void check_whitespace(const char *text, std::size_t size) {
    std::size_t expected = 0;
    while (expected < size && std::strchr(" \t\n\r", text[expected]) != nullptr && text[expected] != '\0')
        ++expected;
    qorl::JsonCursor cursor{text, text + size};
    qorl::json_skip_ws(cursor);
    check(cursor.current == text + expected, "whitespace run differs from the plain reading");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // An exact-size block: any read past the end is a heap overflow.
    std::unique_ptr<char[]> text(new char[size]);
    if (size != 0) std::memcpy(text.get(), data, size);

    const bool accepted = qorl::validate_config(text.get(), size);
    std::size_t stop = 0;
    qorl::ScreenRefusal refusal{};
    const bool accepted_with_stop = qorl::validate_config_with_stop(text.get(), size, stop, &refusal);
    check(accepted == accepted_with_stop, "the two entry points disagree");
    check(accepted == (refusal.reason == qorl::ScreenReason::NONE), "a refusal without a reason");
    check(refusal.subject == nullptr || (refusal.subject >= text.get() && refusal.subject < text.get() + size),
          "refusal subject outside the text");
    check(stop <= size, "stop offset past the text");
    check(!accepted || stop == size, "accepted text stopped early");

    for (const qorl::StringFold fold : FOLDS) {
        check_string_reads(text.get(), size, fold);
        check_screened_string(text.get(), size, fold);
    }
    check_whitespace(text.get(), size);
    return 0;
}
