// Windows-side helpers for tests that call a core library's six exports
// directly, as a host does, and reach its engine on loopback.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>

namespace qorl_test {

struct CoreExports {
    void (*free_string)(char *);
    char *(*version)();
    void (*set_assets_path)(const char *);
    char *(*start)(const char *);
    char *(*stop)();
    std::int32_t (*is_running)();
};

// Binds the six exports of a loaded library; a missing one stays null.
// Returns the names of those missing, one per line ("" when all are bound).
std::string bind_core_exports(HMODULE module, CoreExports *core);

// Gives a text back to the library and returns a copy ("" for null).
std::string take_core_text(const CoreExports &core, char *text);
// Stops whatever runs and returns the library's error text: "" when it
// stopped cleanly, ran nothing or has no stop bound.
std::string stop_core(const CoreExports &core);

// A copy in a heap block of the host's own, as the worker passes its texts
// (null without memory); wipe_and_free wipes and frees it.
char *host_copy(const std::string &text);
bool wipe_and_free(char *copy);

// A loopback TCP port that was free a moment ago, or 0.
int free_port();
// A listening socket on loopback (port 0: any free one), or INVALID_SOCKET
// when the port is taken.
SOCKET listen_on(int port);
// The local port of a bound socket, or 0.
int local_port(SOCKET s);
bool port_free(int port);
// True when a SOCKS5 server on the port accepts the no-authentication method.
bool socks5_answers(int port);

std::string socks_inbound(int port);
// A configuration of the inbounds and a direct outbound. leading: sections
// before the inbounds, each ending in a comma; extra: sections after the
// outbounds, each beginning with one.
std::string core_config(const std::string &leading, const std::string &inbounds,
                        const std::string &extra);
// An extra section whose routing rules need both geo files.
std::string private_geo_routing();

}  // namespace qorl_test
