/*
 * Plays the host of the core library: it binds the exports of a loaded module, passes heap copies
 * of text in, takes the library's text back, and checks over Winsock what listens on loopback. The
 * functions that open sockets need WSAStartup to have run first. The JSON builders at the end
 * return pieces of a configuration that core_config joins.
 */
#include "core_library_client.h"

#include <cstring>

namespace qorl_test {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    return a;
}

template <typename Function>
void bind_export(HMODULE module, Function *&field, const char *name, std::string *missing) {
    field = reinterpret_cast<Function *>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    if (!field) *missing += std::string(name) + "\n";
}

}  // namespace

// Goes on past a missing export, so the result names each one that failed, one to a line; "" means
// that all are bound.
std::string bind_core_exports(HMODULE module, CoreExports *core) {
    std::string missing;
    bind_export(module, core->free_string, "QorlcoreFreeString", &missing);
    bind_export(module, core->version, "QorlcoreXrayVersion", &missing);
    bind_export(module, core->set_assets_path, "QorlcoreSetAssetsPath", &missing);
    bind_export(module, core->start, "QorlcoreXrayStart", &missing);
    bind_export(module, core->stop, "QorlcoreXrayStop", &missing);
    bind_export(module, core->is_running, "QorlcoreXrayIsRunning", &missing);
    return missing;
}

std::string take_core_text(const CoreExports &core, char *text) {
    if (!text) return {};
    std::string copy = text;
    // The text is the library's own, so it goes back through free_string, and only after the copy
    // is made.
    core.free_string(text);
    return copy;
}

std::string stop_core(const CoreExports &core) {
    // A library that did not bind leaves stop null, and the fixture's TearDown still calls this
    // after a skip.
    return core.stop ? take_core_text(core, core.stop()) : std::string();
}

char *host_copy(const std::string &text) {
    char *copy = static_cast<char *>(HeapAlloc(GetProcessHeap(), 0, text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

bool wipe_and_free(char *copy) {
    // SecureZeroMemory is not optimised away, as a memset just before a free may be.
    SecureZeroMemory(copy, std::strlen(copy));
    return HeapFree(GetProcessHeap(), 0, copy) != 0;
}

int free_port() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return 0;
    sockaddr_in a = loopback(0);
    int port = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? local_port(s) : 0;
    return closesocket(s) == 0 ? port : 0;
}

SOCKET listen_on(int port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    sockaddr_in a = loopback(port);
    // Without SO_REUSEADDR the bind fails on a port that another socket listens on, which
    // port_free relies on.
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
        closesocket(s);  // failed either way
        return INVALID_SOCKET;
    }
    return s;
}

int local_port(SOCKET s) {
    sockaddr_in a{};
    int len = sizeof a;
    return getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
}

bool port_free(int port) {
    SOCKET s = listen_on(port);
    return s != INVALID_SOCKET && closesocket(s) == 0;
}

bool socks5_answers(int port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in a = loopback(port);
    DWORD timeout_ms = 5000;
    bool ok = false;
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout_ms),
                   sizeof timeout_ms) == 0 &&
        connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        const char greeting[] = {5, 1, 0};
        char reply[2] = {};
        int got = send(s, greeting, 3, 0) == 3 ? 0 : -1;
        // The two reply bytes may come apart: got then goes 0, 1, 2. A close, an error or a
        // timeout makes it -1 and ends the loop.
        while (got >= 0 && got < 2) {
            int n = recv(s, reply + got, 2 - got, 0);
            got = n > 0 ? got + n : -1;
        }
        ok = got == 2 && reply[0] == 5 && reply[1] == 0;
    }
    bool closed = closesocket(s) == 0;
    return ok && closed;
}

std::string socks_inbound(int port) {
    return R"({"protocol":"socks","listen":"127.0.0.1","port":)" + std::to_string(port) +
           R"(,"settings":{"auth":"noauth","udp":false}})";
}

// leading must end with a comma and extra must begin with one, as private_geo_routing does; either
// may be empty.
std::string core_config(const std::string &leading, const std::string &inbounds,
                        const std::string &extra) {
    return "{" + leading + R"("inbounds":[)" + inbounds +
           R"(],"outbounds":[{"protocol":"freedom","tag":"direct"}])" + extra + "}";
}

// In core_config the direct outbound comes first and so takes unmatched traffic too: the rules
// send nothing elsewhere, but make a start need the geo files.
std::string private_geo_routing() {
    return R"(,"routing":{"rules":[)"
           R"({"type":"field","ip":["geoip:private"],"outboundTag":"direct"},)"
           R"({"type":"field","domain":["geosite:private"],"outboundTag":"direct"}]})";
}

}  // namespace qorl_test
