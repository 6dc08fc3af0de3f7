// The reference core library through its six exports, loaded the way a
// host loads it, with a real engine listening on loopback.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

struct CoreExports {
    void (*free_string)(char *);
    char *(*version)();
    void (*set_assets_path)(const char *);
    char *(*start)(const char *);
    char *(*stop)();
    std::int32_t (*is_running)();
};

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

// Gives the text back to the library and returns a copy ("" for null).
std::string take_text(char *text) {
    if (!text) return {};
    std::string copy = text;
    core.free_string(text);
    return copy;
}

int free_port() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    closesocket(s);
    return port;
}

// A listening socket on loopback, or INVALID_SOCKET when the port is taken.
SOCKET listen_on(int port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool port_free(int port) {
    SOCKET s = listen_on(port);
    if (s == INVALID_SOCKET) return false;
    closesocket(s);
    return true;
}

// True when a SOCKS5 server on the port accepts the no-authentication method.
bool socks5_answers(int port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    DWORD timeout_ms = 5000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout_ms),
               sizeof timeout_ms);
    bool ok = false;
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        const char greeting[] = {5, 1, 0};
        char reply[2] = {};
        int got = send(s, greeting, 3, 0) == 3 ? 0 : -1;
        while (got >= 0 && got < 2) {
            int n = recv(s, reply + got, 2 - got, 0);
            got = n > 0 ? got + n : -1;
        }
        ok = got == 2 && reply[0] == 5 && reply[1] == 0;
    }
    closesocket(s);
    return ok;
}

std::string socks_inbound(int port) {
    return R"({"protocol":"socks","listen":"127.0.0.1","port":)" + std::to_string(port) +
           R"(,"settings":{"auth":"noauth","udp":false}})";
}

std::string config_with(const std::string &inbounds, const std::string &extra = "") {
    return R"({"log":{"loglevel":"none"},"inbounds":[)" + inbounds +
           R"(],"outbounds":[{"protocol":"freedom","tag":"direct"}])" + extra + "}";
}

// A copy in a heap block of the host's own, as the worker passes its texts.
char *host_copy(const std::string &text) {
    char *copy = static_cast<char *>(HeapAlloc(GetProcessHeap(), 0, text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void wipe_and_free(char *copy) {
    SecureZeroMemory(copy, std::strlen(copy));
    HeapFree(GetProcessHeap(), 0, copy);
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
        auto bind_export = [&](auto &field, const char *name) {
            field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(
                reinterpret_cast<void *>(GetProcAddress(module, name)));
            EXPECT_NE(field, nullptr) << name;
        };
        bind_export(core.free_string, "QorlcoreFreeString");
        bind_export(core.version, "QorlcoreXrayVersion");
        bind_export(core.set_assets_path, "QorlcoreSetAssetsPath");
        bind_export(core.start, "QorlcoreXrayStart");
        bind_export(core.stop, "QorlcoreXrayStop");
        bind_export(core.is_running, "QorlcoreXrayIsRunning");
    }

    void SetUp() override {
        if (!core.is_running) GTEST_SKIP() << "the library did not bind";
    }

    // Whatever a case leaves running is stopped cleanly.
    void TearDown() override {
        if (core.stop) {
            EXPECT_EQ(take_text(core.stop()), "");
        }
    }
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
    wipe_and_free(config);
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
    sockaddr_in a{};
    int len = sizeof a;
    ASSERT_EQ(getsockname(blocker, reinterpret_cast<sockaddr *>(&a), &len), 0);
    int taken = ntohs(a.sin_port);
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
    std::string routed = config_with(
        socks_inbound(port),
        R"(,"routing":{"rules":[)"
        R"({"type":"field","ip":["geoip:private"],"outboundTag":"direct"},)"
        R"({"type":"field","domain":["geosite:private"],"outboundTag":"direct"}]})");

    // Without an asset directory the engine looks next to the program.
    std::string missing = take_text(core.start(routed.c_str()));
    EXPECT_NE(missing.find("failed to open file: geoip.dat"), std::string::npos) << missing;
    EXPECT_EQ(core.is_running(), 0);

    // The library keeps its own copy of the path: the host frees it at once.
    char *path = host_copy(utf8(build_dir() + L"\\geo"));
    ASSERT_NE(path, nullptr);
    core.set_assets_path(path);
    wipe_and_free(path);

    EXPECT_EQ(take_text(core.start(routed.c_str())), "");
    EXPECT_EQ(core.is_running(), 1);
    EXPECT_TRUE(socks5_answers(port));
}

}  // namespace
