// qorl-config-gen DIR COUNT: writes COUNT small generated configurations,
// some with a known way past the screen or a harmless neighbour of one
// mixed in, as DIR/mixed-N.json, for the tests that hold the screen against
// the engine.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config_generator.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qorl-config-gen DIR COUNT\n");
        return 2;
    }
    const std::string dir = argv[1];
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    for (unsigned long i = 0; i < count; ++i) {
        const std::string text = qorl_bench::generate_mixed_config(i);
        const std::string path = dir + "/mixed-" + std::to_string(i) + ".json";
        std::FILE *file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            std::fprintf(stderr, "qorl-config-gen: cannot write %s\n", path.c_str());
            return 2;
        }
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (std::fclose(file) != 0 || !written) {
            std::fprintf(stderr, "qorl-config-gen: cannot write %s\n", path.c_str());
            return 2;
        }
    }
    return 0;
}
