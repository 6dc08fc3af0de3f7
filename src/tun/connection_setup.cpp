#include "tun/connection_setup.h"

#include <cstring>
#include <cwchar>

#include "tun/environment_entry.h"
#include "tun/install_trust.h"
#include "tun/parent_process.h"
#include "tun/tunnel_argument.h"

namespace qorl {

namespace {

// The pipe's server may identify the elevated worker but never impersonate it.
constexpr DWORD PIPE_CLIENT_FLAGS = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
static_assert(PIPE_CLIENT_FLAGS == 0x110000);

// A variable name and its terminator; no name in an environment block is
// longer than the longest entry Windows allows.
constexpr std::size_t VARIABLE_NAME_CAPACITY = 32767;

}  // namespace

bool worker_is_elevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    const BOOL queried =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &returned);
    CloseHandle(token);
    return queried && elevation.TokenIsElevated != 0;
}

namespace {

bool pipe_served_by(HANDLE pipe, DWORD parent_process_id) {
    ULONG server_process_id = 0;
    if (!GetNamedPipeServerProcessId(pipe, &server_process_id)) return false;
    return server_process_id == parent_process_id;
}

bool pipe_server_in_own_session(HANDLE pipe) {
    ULONG server_session = 0;
    if (!GetNamedPipeServerSessionId(pipe, &server_session)) return false;
    DWORD own_session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &own_session)) return false;
    return server_session == own_session;
}

bool delete_variable(const wchar_t *entry, std::size_t name_length) {
    if (name_length >= VARIABLE_NAME_CAPACITY) return false;
    // Too large for the stack; only the main thread exists during setup.
    static wchar_t name[VARIABLE_NAME_CAPACITY];
    std::memcpy(name, entry, name_length * sizeof(wchar_t));
    name[name_length] = 0;
    return SetEnvironmentVariableW(name, nullptr) != FALSE;
}

// Deletes every variable the parent left; the hidden '=' entries stay. A
// failed deletion does not stop the walk, but fails the clearing.
bool clear_environment() {
    wchar_t *block = GetEnvironmentStringsW();
    if (block == nullptr) return false;
    bool all_deleted = true;
    for (const wchar_t *entry = block; *entry != 0; entry += std::wcslen(entry) + 1) {
        const std::size_t name_length = deletable_name_length(entry);
        if (name_length != 0 && !delete_variable(entry, name_length)) all_deleted = false;
    }
    FreeEnvironmentStringsW(block);
    return all_deleted;
}

}  // namespace

bool open_tunnel(TunnelContext &context, const char *argument) {
    // Elevation first: an unelevated worker looks at nothing it was given.
    if (!worker_is_elevated()) return false;

    TunnelArgument parsed;
    if (!parse_tunnel_argument(argument, parsed)) return false;
    wchar_t pipe_name[PIPE_NAME_CAPACITY];
    if (!format_pipe_name(parsed.instance_key, pipe_name)) return false;

    // No wait and no retry: a missing or busy pipe fails at once.
    context.pipe = CreateFileW(pipe_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               PIPE_CLIENT_FLAGS, nullptr);
    if (context.pipe == INVALID_HANDLE_VALUE) return false;
    if (!pipe_served_by(context.pipe, parsed.parent_process_id)) return false;
    if (!pipe_server_in_own_session(context.pipe)) return false;

    if (!open_parent_process(context, parsed.parent_process_id)) return false;

    wchar_t parent_image[TUNNEL_PATH_CAPACITY];
    DWORD parent_image_length = TUNNEL_PATH_CAPACITY;
    if (!QueryFullProcessImageNameW(context.parent_process, 0, parent_image, &parent_image_length))
        return false;
    if (!verify_install_location(context, parent_image)) return false;

    wchar_t windows_dir[TUNNEL_PATH_CAPACITY];
    const UINT windows_dir_length = GetSystemWindowsDirectoryW(windows_dir, TUNNEL_PATH_CAPACITY);
    if (windows_dir_length < 1 || windows_dir_length >= TUNNEL_PATH_CAPACITY) return false;

    if (!clear_environment()) return false;
    if (!SetEnvironmentVariableW(L"SystemRoot", windows_dir)) return false;
    if (!SetEnvironmentVariableW(L"WINDIR", windows_dir)) return false;

    std::memcpy(context.instance_key, parsed.instance_key, sizeof context.instance_key);
    return true;
}

}  // namespace qorl
