// main of the harness test programs: GoogleTest's, then every remaining
// argument NAME=VALUE put into the environment, so that one program can be
// registered against more than one Windows tree (QORL_WINDOWS_BUILD_DIR,
// QORL_WINE_DIR, QORL_WINE_PREFIX_FILE).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        char *equals = std::strchr(argv[i], '=');
        if (equals == nullptr || equals == argv[i]) {
            std::fprintf(stderr, "%s: not NAME=VALUE: %s\n", argv[0], argv[i]);
            return 2;
        }
        *equals = '\0';
        setenv(argv[i], equals + 1, 1);
    }
    return RUN_ALL_TESTS();
}
