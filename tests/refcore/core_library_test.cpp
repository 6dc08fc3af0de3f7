// The reference core library through its six exports, loaded the way a
// host loads it, with a real engine listening on loopback.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core_library_client.h"

namespace {

using namespace qorl_test;

CoreExports core;

// test-bin/ and bin/ are siblings in the build tree, and geo/ next to them.
std::wstring build_dir() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n == MAX_PATH) return {};
    std::wstring text(path, n);
    for (int i = 0; i < 2; ++i) text.erase(text.find_last_of(L'\\'));
    return text;
}

std::string utf8(const std::wstring &text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c);  // the build path is ASCII
    return out;
}

std::string take_text(char *text) { return take_core_text(core, text); }

std::string config_with(const std::string &inbounds, const std::string &extra = "") {
    return core_config(R"("log":{"loglevel":"none"},)", inbounds, extra);
}

class CoreLibrary : public testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA wsa;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
        std::wstring path = build_dir() + L"\\bin\\qorlcore.dll";
        // A Go runtime cannot be unloaded: the library stays for the process.
        HMODULE module = LoadLibraryW(path.c_str());
        ASSERT_NE(module, nullptr) << "cannot load " << utf8(path) << ": " << GetLastError();
        EXPECT_EQ(bind_core_exports(module, &core), "") << "exports missing";
    }

    void SetUp() override {
        if (!core.is_running) GTEST_SKIP() << "the library did not bind";
    }

    // Whatever a case leaves running is stopped cleanly.
    void TearDown() override { EXPECT_EQ(stop_core(core), ""); }
};

TEST_F(CoreLibrary, VersionNamesTheEngineAndCarriesTheBuildMarker) {
    std::string version = take_text(core.version());
    EXPECT_NE(version.find("QORLXR"), std::string::npos) << version;
    EXPECT_EQ(version.rfind("V2Ray 4.", 0), 0u) << version;
    EXPECT_EQ(version.find('\n'), std::string::npos) << version;
}

TEST_F(CoreLibrary, SocksInboundRunsUntilStoppedAndReleasesItsPort) {
    int port = free_port();
    ASSERT_NE(port, 0);
    // The host wipes its configuration right after the call, as the worker does.
    char *config = host_copy(config_with(socks_inbound(port)));
    ASSERT_NE(config, nullptr);
    char *started = core.start(config);
    EXPECT_TRUE(wipe_and_free(config));
    ASSERT_EQ(take_text(started), "");

    EXPECT_EQ(core.is_running(), 1);
    EXPECT_TRUE(socks5_answers(port));
    std::string again = take_text(core.start(config_with(socks_inbound(free_port())).c_str()));
    EXPECT_NE(again, "") << "a second instance was started";
    EXPECT_EQ(core.is_running(), 1);
    EXPECT_TRUE(socks5_answers(port));

    EXPECT_EQ(take_text(core.stop()), "");
    EXPECT_EQ(core.is_running(), 0);
    EXPECT_TRUE(port_free(port));
    EXPECT_EQ(take_text(core.stop()), "") << "a stop with nothing running is not an error";
}

TEST_F(CoreLibrary, RefusedConfigurationsReturnTheEnginesErrorText) {
    struct Case {
        const char *config;
        const char *engine_says;
    } cases[] = {
        {"{", "failed to read config file"},
        {"not json", "failed to read config file"},
        {R"({"inbounds":[{"protocol":"nosuch","port":1080}]})", "unknown config id: nosuch"},
        // The engine has no tunnel inbound; tunnel mode's start failure rests on it.
        {R"({"inbounds":[{"protocol":"tun","port":1080}]})", "unknown config id: tun"},
        {R"({"routing":{"rules":[{"type":"field","ip":["geoip:nowhere"],"outboundTag":"x"}]}})",
         "failed to load geoip: nowhere"},
    };
    for (const Case &c : cases) {
        std::string error = take_text(core.start(c.config));
        EXPECT_NE(error.find(c.engine_says), std::string::npos) << c.config << "\n" << error;
        EXPECT_EQ(core.is_running(), 0) << c.config;
    }
}

TEST_F(CoreLibrary, FailedStartReleasesTheListenersItOpened) {
    int opened = free_port();
    SOCKET blocker = listen_on(0);
    ASSERT_NE(blocker, INVALID_SOCKET);
    int taken = local_port(blocker);
    ASSERT_NE(taken, 0);
    std::string both = config_with(socks_inbound(opened) + "," + socks_inbound(taken));
    std::string error = take_text(core.start(both.c_str()));
    closesocket(blocker);

    EXPECT_NE(error, "");
    EXPECT_EQ(core.is_running(), 0);
    EXPECT_TRUE(port_free(opened)) << "the half-built instance still listens on " << opened;
    // The next attempt binds the same port.
    EXPECT_EQ(take_text(core.start(config_with(socks_inbound(opened)).c_str())), "");
    EXPECT_TRUE(socks5_answers(opened));
}

// The only case that sets the asset directory, which then holds for the
// rest of the process.
TEST_F(CoreLibrary, GeoRulesLoadFromTheAssetDirectoryOnceItIsSet) {
    int port = free_port();
    std::string routed = config_with(socks_inbound(port), private_geo_routing());

    // Without an asset directory the engine looks next to the program.
    std::string missing = take_text(core.start(routed.c_str()));
    EXPECT_NE(missing.find("failed to open file: geoip.dat"), std::string::npos) << missing;
    EXPECT_EQ(core.is_running(), 0);

    // The library keeps its own copy of the path: the host frees it at once.
    char *path = host_copy(utf8(build_dir() + L"\\geo"));
    ASSERT_NE(path, nullptr);
    core.set_assets_path(path);
    EXPECT_TRUE(wipe_and_free(path));

    EXPECT_EQ(take_text(core.start(routed.c_str())), "");
    EXPECT_EQ(core.is_running(), 1);
    EXPECT_TRUE(socks5_answers(port));
}

}  // namespace
