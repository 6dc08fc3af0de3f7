// The Xray core library through its six exports, loaded the way a host
// loads it, with the real engine. Built three times, each beside another
// wintun.dll (QORL_WINTUN_NONE, _PLACEHOLDER, _FAILING), since the engine
// keeps a loaded wintun.dll for the process. QORL_XRAY_CORE_DLL names the
// library; the worker's own classifier reads the start errors.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core_library_client.h"
#include "tun/start_error_class.h"

namespace {

using namespace qorl_test;

CoreExports core;
// The library's standard output and error, a file of the test's own.
HANDLE core_output = INVALID_HANDLE_VALUE;

std::string environment(const char *name) {
    char value[32768];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

[[maybe_unused]] std::string own_folder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n == MAX_PATH) return {};
    std::string text(path, n);
    return text.substr(0, text.find_last_of('\\'));
}

std::string take_text(char *text) { return take_core_text(core, text); }

std::string start(const std::string &config) { return take_text(core.start(config.c_str())); }

// No log section unless one is given: the library's default is silence.
std::string config_with(const std::string &inbounds, const std::string &extra = "") {
    return core_config("", inbounds, extra);
}

const std::string TUN_INBOUND = R"({"protocol":"tun","tag":"tun","settings":{"name":"tun_qorl"}})";

[[maybe_unused]] LONGLONG output_size() {
    LARGE_INTEGER size{};
    return GetFileSizeEx(core_output, &size) ? size.QuadPart : -1;
}

class XrayCoreLibrary : public testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA wsa;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
        // The Go runtime takes its standard handles when the library loads:
        // give it a file, and the test's own handles back after the load.
        char temp[MAX_PATH], name[MAX_PATH];
        ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
        ASSERT_NE(GetTempFileNameA(temp, "xco", 0, name), 0u);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        core_output = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        ASSERT_NE(core_output, INVALID_HANDLE_VALUE);
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
        ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, core_output));
        ASSERT_TRUE(SetStdHandle(STD_ERROR_HANDLE, core_output));
        std::string path = environment("QORL_XRAY_CORE_DLL");
        // A Go runtime cannot be unloaded: the library stays for the process.
        HMODULE module = path.empty() ? nullptr : LoadLibraryA(path.c_str());
        DWORD load_error = GetLastError();
        // The runtime's package set-up runs on a thread of its own; a first
        // call waits for it.
        auto version = module ? reinterpret_cast<char *(*)()>(
                                    reinterpret_cast<void *>(GetProcAddress(module, "QorlcoreXrayVersion")))
                              : nullptr;
        char *version_text = version ? version() : nullptr;
        SetStdHandle(STD_OUTPUT_HANDLE, out);
        SetStdHandle(STD_ERROR_HANDLE, err);
        ASSERT_NE(module, nullptr) << "cannot load '" << path << "': " << load_error;
        EXPECT_EQ(bind_core_exports(module, &core), "") << "exports missing";
        if (version_text && core.free_string) core.free_string(version_text);
    }

    void SetUp() override {
        if (!core.is_running) GTEST_SKIP() << "the library did not bind";
    }

    // Whatever a case leaves running is stopped cleanly.
    void TearDown() override { EXPECT_EQ(stop_core(core), ""); }
};

#if defined(QORL_WINTUN_NONE)

TEST_F(XrayCoreLibrary, VersionNamesXrayAndCarriesTheBuildMarker) {
    std::string version = take_text(core.version());
    EXPECT_NE(version.find("QORLXR"), std::string::npos) << version;
    EXPECT_EQ(version.rfind("Xray 26.", 0), 0u) << version;
    EXPECT_EQ(version.find('\n'), std::string::npos) << version;
}

// A configuration with its own log section logs (which also shows that the
// capture works); one without prints nothing. The engine writes its log
// from a goroutine of its own, so the output comes a little later.
TEST_F(XrayCoreLibrary, WritesNothingUnlessTheConfigurationAsksForALog) {
    LONGLONG before = output_size();
    ASSERT_EQ(start(config_with(socks_inbound(free_port()), R"(,"log":{"loglevel":"warning"})")), "");
    LONGLONG logged = output_size();
    for (int wait = 0; wait < 50 && logged == before; ++wait) {
        Sleep(100);
        logged = output_size();
    }
    EXPECT_EQ(take_text(core.stop()), "");
    ASSERT_GT(logged, before) << "a configuration's own log section wrote nothing";
    Sleep(200);
    logged = output_size();

    int port = free_port();
    ASSERT_EQ(start(config_with(socks_inbound(port))), "");
    EXPECT_TRUE(socks5_answers(port));
    EXPECT_EQ(take_text(core.stop()), "");
    EXPECT_NE(start("{\"inbounds\":[{\"protocol\":\"nosuch\"}]}"), "");
    Sleep(500);
    EXPECT_EQ(output_size(), logged) << "the engine wrote to standard output or error";
}

TEST_F(XrayCoreLibrary, RunsUntilStoppedAndReleasesItsPort) {
    int port = free_port();
    // The host wipes its configuration right after the call, as the worker does.
    char *copy = host_copy(config_with(socks_inbound(port)));
    ASSERT_NE(copy, nullptr);
    char *started = core.start(copy);
    EXPECT_TRUE(wipe_and_free(copy));
    ASSERT_EQ(take_text(started), "");

    EXPECT_EQ(core.is_running(), 1);
    EXPECT_TRUE(socks5_answers(port));
    EXPECT_NE(start(config_with(socks_inbound(free_port()))), "") << "a second instance was started";
    EXPECT_EQ(core.is_running(), 1);

    EXPECT_EQ(take_text(core.stop()), "");
    EXPECT_EQ(core.is_running(), 0);
    EXPECT_TRUE(port_free(port));
    EXPECT_EQ(take_text(core.stop()), "") << "a stop with nothing running is not an error";
}

// Failures of every stage leave nothing running and nothing bound, and the
// fourth start in the process still works.
TEST_F(XrayCoreLibrary, FailedStartsLeaveNothingAndALaterStartWorks) {
    int opened = free_port();
    SOCKET blocker = listen_on(0);
    ASSERT_NE(blocker, INVALID_SOCKET);
    int taken = local_port(blocker);
    ASSERT_NE(taken, 0);

    struct Case {
        std::string config;
        const char *engine_says;
    } cases[] = {
        {"{", "failed to read config file"},
        {R"({"inbounds":[{"protocol":"nosuch","port":1080}]})", "nosuch"},
        {config_with(socks_inbound(opened) + "," + socks_inbound(taken)), "failed to listen"},
    };
    for (const Case &c : cases) {
        std::string error = start(c.config);
        EXPECT_NE(error.find(c.engine_says), std::string::npos) << c.config << "\n" << error;
        EXPECT_EQ(core.is_running(), 0) << c.config;
        EXPECT_EQ(qorl::classify_start_error(error.c_str()), 'E') << error;
    }
    closesocket(blocker);
    EXPECT_TRUE(port_free(opened)) << "the failed instance still listens on " << opened;
    EXPECT_EQ(start(config_with(socks_inbound(opened))), "");
    EXPECT_EQ(core.is_running(), 1);
    EXPECT_TRUE(socks5_answers(opened));
}

TEST_F(XrayCoreLibrary, MissingWintunLibraryIsTheDriverMissingClass) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string error = start(config_with(TUN_INBOUND));
        EXPECT_NE(error.find("wintun.dll"), std::string::npos) << error;
        EXPECT_EQ(qorl::classify_start_error(error.c_str()), 'L') << error;
        EXPECT_EQ(core.is_running(), 0);
    }
}

// A system error of the engine's own, before the tun inbound is made, is
// passed on as the engine says it, not taken for the adapter's.
TEST_F(XrayCoreLibrary, OtherSystemErrorsBesideATunInboundKeepTheEnginesText) {
    // Forward slashes need no escape in JSON, and Windows takes them.
    std::string unwritable_log = own_folder() + "/no-such-folder/error.log";
    for (char &c : unwritable_log)
        if (c == '\\') c = '/';
    std::string error = start(config_with(TUN_INBOUND, R"(,"log":{"error":")" + unwritable_log + R"("})"));
    EXPECT_NE(error.find("no-such-folder"), std::string::npos) << error;
    EXPECT_EQ(error.find("Wintun adapter"), std::string::npos) << error;
    EXPECT_EQ(error.find("os error"), std::string::npos) << error;
    EXPECT_EQ(core.is_running(), 0);
}

// The only case that sets the asset folder, which then holds for the rest of
// the process. The test's own folder holds geo files too, where the engine
// looks when no folder is set.
TEST_F(XrayCoreLibrary, AssetsComeOnlyFromTheFolderSet) {
    int port = free_port();
    std::string routed = config_with(socks_inbound(port), private_geo_routing());
    ASSERT_EQ(start(routed), "") << "the engine's fallback, the program's folder";
    EXPECT_EQ(take_text(core.stop()), "");

    std::string empty = own_folder() + "\\no-assets";
    ASSERT_TRUE(CreateDirectoryA(empty.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    core.set_assets_path(empty.c_str());
    std::string missing = start(routed);
    EXPECT_NE(missing.find("geoip.dat"), std::string::npos) << missing;
    EXPECT_EQ(core.is_running(), 0);

    core.set_assets_path(environment("QORL_GEO_DIR").c_str());
    core.set_assets_path("");  // not a folder (the engine would read the current one): ignored
    EXPECT_EQ(start(routed), "");
    EXPECT_EQ(core.is_running(), 1);
    EXPECT_TRUE(socks5_answers(port));
}

#elif defined(QORL_WINTUN_PLACEHOLDER)

// The engine's Wintun binding panics on a wintun.dll without its logger
// entry point the first time, then fails on the adapter's entry point; both
// are the driver-missing class, the process lives on, and a start without a
// tun inbound works after them.
TEST_F(XrayCoreLibrary, WintunLibraryWithoutEntryPointsIsTheDriverMissingClass) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string error = start(config_with(TUN_INBOUND));
        EXPECT_NE(error.find("wintun.dll"), std::string::npos) << error;
        EXPECT_EQ(qorl::classify_start_error(error.c_str()), 'L') << error;
        if (attempt == 0) {
            EXPECT_NE(error.find("WintunSetLogger"), std::string::npos) << error;
        }
        EXPECT_EQ(core.is_running(), 0);
    }
    int port = free_port();
    EXPECT_EQ(start(config_with(socks_inbound(port))), "");
    EXPECT_TRUE(socks5_answers(port));
}

#elif defined(QORL_WINTUN_FAILING)

// An adapter that cannot be created carries the Windows error number in
// the words the worker retries on; other numbers are not retried.
TEST_F(XrayCoreLibrary, AdapterFailuresCarryTheWindowsErrorNumber) {
    struct Case {
        const char *error_number;
        char start_class;
    } cases[] = {{"2", 'A'}, {"21", 'A'}, {"32", 'A'}, {"170", 'A'}, {"1247", 'A'}, {"5", 'E'}, {"1", 'E'}};
    for (const Case &c : cases) {
        ASSERT_TRUE(SetEnvironmentVariableA("QORL_TEST_WINTUN_ERROR", c.error_number));
        std::string error = start(config_with(TUN_INBOUND));
        std::string number = std::string("(os error ") + c.error_number + ")";
        EXPECT_NE(error.find("Wintun adapter"), std::string::npos) << error;
        EXPECT_NE(error.find(number), std::string::npos) << error;
        EXPECT_EQ(qorl::classify_start_error(error.c_str()), c.start_class) << error;
        EXPECT_EQ(core.is_running(), 0);
        EXPECT_EQ(take_text(core.stop()), "");
    }
}

#endif

}  // namespace
