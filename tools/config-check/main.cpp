// qorl-config-check FILE...: screens each configuration file with the
// tunnel-mode allow-list and says where and why a refused one was stopped.
#include <cstdio>
#include <string>

#include "config/policy.h"
#include "refusal_text.h"
#include "text_position.h"

namespace {

constexpr int EXIT_ALL_ACCEPTED = 0;
constexpr int EXIT_SOME_REJECTED = 1;
constexpr int EXIT_USAGE_OR_IO = 2;

bool read_whole_file(const char *path, std::string &text) {
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char chunk[65536];
    bool ok = true;
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        text.append(chunk, got);
        if (got < sizeof chunk) {
            ok = std::ferror(file) == 0;
            break;
        }
    }
    if (std::fclose(file) != 0) ok = false;
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("usage: qorl-config-check FILE...\n", stderr);
        return EXIT_USAGE_OR_IO;
    }
    bool io_error = false;
    bool rejected = false;
    for (int i = 1; i < argc; ++i) {
        std::string text;
        if (!read_whole_file(argv[i], text)) {
            std::fprintf(stderr, "qorl-config-check: cannot read %s\n", argv[i]);
            io_error = true;
            continue;
        }
        std::size_t stop = 0;
        qorl::ScreenRefusal refusal{};
        if (qorl::validate_config_with_stop(text.data(), text.size(), stop, &refusal)) {
            std::printf("%s: accepted\n", argv[i]);
        } else {
            const qorl::TextPosition at = qorl::text_position(text.data(), stop);
            const std::string why = qorl::refusal_text(refusal, text.data() + text.size());
            std::printf("%s: rejected at line %zu, column %zu: %s\n", argv[i], at.line, at.column, why.c_str());
            rejected = true;
        }
    }
    if (std::fflush(stdout) != 0) io_error = true;
    if (io_error) return EXIT_USAGE_OR_IO;
    return rejected ? EXIT_SOME_REJECTED : EXIT_ALL_ACCEPTED;
}
