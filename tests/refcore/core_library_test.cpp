// The reference core library through its six exports, loaded the way a
// host loads it, with a real engine listening on loopback. A plain program
// (exit status 0 when every check holds): GoogleTest needs std::mutex, which
// the win32 thread model of the cross compiler does not have.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

int failures = 0;

void check(bool holds, const char *what, int line, const std::string &detail = "") {
    if (holds) return;
    ++failures;
    std::fprintf(stderr, "core_library_test.cpp:%d: check failed: %s\n%s%s", line, what,
                 detail.c_str(), detail.empty() ? "" : "\n");
}

#define CHECK(cond, ...) check((cond), #cond, __LINE__, ##__VA_ARGS__)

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

bool load_core() {
    std::wstring path = build_dir() + L"\\bin\\qorlcore.dll";
    // A Go runtime cannot be unloaded: the library stays for the process.
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) {
        std::fprintf(stderr, "cannot load %s: error %lu\n", utf8(path).c_str(), GetLastError());
        return false;
    }
    bool all = true;
    auto bind_export = [&](auto &field, const char *name) {
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(
            reinterpret_cast<void *>(GetProcAddress(module, name)));
        if (!field) std::fprintf(stderr, "export %s missing\n", name);
        all = all && field;
    };
    bind_export(core.free_string, "QorlcoreFreeString");
    bind_export(core.version, "QorlcoreXrayVersion");
    bind_export(core.set_assets_path, "QorlcoreSetAssetsPath");
    bind_export(core.start, "QorlcoreXrayStart");
    bind_export(core.stop, "QorlcoreXrayStop");
    bind_export(core.is_running, "QorlcoreXrayIsRunning");
    return all;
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

void version_names_the_engine_and_carries_the_build_marker() {
    std::string version = take_text(core.version());
    CHECK(version.find("QORLXR") != std::string::npos, version);
    CHECK(version.find("V2Ray 4.") != std::string::npos, version);
    CHECK(version.find('\n') == std::string::npos, version);
}

void socks_inbound_runs_until_stopped_and_releases_its_port() {
    int port = free_port();
    // The host wipes its configuration right after the call, as the worker does.
    char *config = host_copy(config_with(socks_inbound(port)));
    if (!config) return CHECK(config != nullptr);
    char *started = core.start(config);
    wipe_and_free(config);
    CHECK(take_text(started).empty());

    CHECK(core.is_running() == 1);
    CHECK(socks5_answers(port));
    std::string again = take_text(core.start(config_with(socks_inbound(free_port())).c_str()));
    CHECK(!again.empty(), "a second instance was started");
    CHECK(core.is_running() == 1);
    CHECK(socks5_answers(port));

    CHECK(take_text(core.stop()).empty());
    CHECK(core.is_running() == 0);
    CHECK(port_free(port));
    CHECK(take_text(core.stop()).empty(), "a stop with nothing running is not an error");
}

void refused_configurations_return_the_engines_error_text() {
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
        CHECK(error.find(c.engine_says) != std::string::npos,
              std::string(c.config) + "\n" + error);
        CHECK(core.is_running() == 0, c.config);
    }
}

void failed_start_releases_the_listeners_it_opened() {
    int opened = free_port();
    SOCKET blocker = listen_on(0);
    sockaddr_in a{};
    int len = sizeof a;
    getsockname(blocker, reinterpret_cast<sockaddr *>(&a), &len);
    int taken = ntohs(a.sin_port);
    std::string both = config_with(socks_inbound(opened) + "," + socks_inbound(taken));
    std::string error = take_text(core.start(both.c_str()));
    closesocket(blocker);

    CHECK(!error.empty());
    CHECK(core.is_running() == 0);
    CHECK(port_free(opened), "the half-built instance still listens on " + std::to_string(opened));
    // The next attempt binds the same port.
    CHECK(take_text(core.start(config_with(socks_inbound(opened)).c_str())).empty());
    CHECK(socks5_answers(opened));
    CHECK(take_text(core.stop()).empty());
}

void geo_rules_load_from_the_asset_directory_once_it_is_set() {
    int port = free_port();
    std::string routed = config_with(
        socks_inbound(port),
        R"(,"routing":{"rules":[)"
        R"({"type":"field","ip":["geoip:private"],"outboundTag":"direct"},)"
        R"({"type":"field","domain":["geosite:private"],"outboundTag":"direct"}]})");

    // Without an asset directory the engine looks next to the program.
    std::string missing = take_text(core.start(routed.c_str()));
    CHECK(missing.find("geoip.dat") != std::string::npos, missing);
    CHECK(core.is_running() == 0);

    // The library keeps its own copy of the path: the host frees it at once.
    char *path = host_copy(utf8(build_dir() + L"\\geo"));
    if (!path) return CHECK(path != nullptr);
    core.set_assets_path(path);
    wipe_and_free(path);

    CHECK(take_text(core.start(routed.c_str())).empty());
    CHECK(core.is_running() == 1);
    CHECK(socks5_answers(port));
    CHECK(take_text(core.stop()).empty());
}

}  // namespace

int main() {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0 || !load_core()) return 1;
    version_names_the_engine_and_carries_the_build_marker();
    socks_inbound_runs_until_stopped_and_releases_its_port();
    refused_configurations_return_the_engines_error_text();
    failed_start_releases_the_listeners_it_opened();
    // Last: it sets the asset directory for the rest of the process.
    geo_rules_load_from_the_asset_directory_once_it_is_set();
    std::printf("%d failed checks\n", failures);
    return failures == 0 ? 0 : 1;
}
