// qorl-config-check FILE...: screens each configuration file with the
// tunnel-mode allow-list and says where a refused one was stopped.
#include <cstdio>
#include <string>

#include "config/policy.h"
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
        if (qorl::validate_config_with_stop(text.data(), text.size(), stop)) {
            std::printf("%s: accepted\n", argv[i]);
        } else {
            const qorl::TextPosition at = qorl::text_position(text.data(), stop);
            std::printf("%s: rejected at line %zu, column %zu\n", argv[i], at.line, at.column);
            rejected = true;
        }
    }
    if (std::fflush(stdout) != 0) io_error = true;
    if (io_error) return EXIT_USAGE_OR_IO;
    return rejected ? EXIT_SOME_REJECTED : EXIT_ALL_ACCEPTED;
}
