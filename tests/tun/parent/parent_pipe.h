// The application's end of the tunnel pipe, as the test parent plays it: one
// instance, overlapped, so that every wait has a time limit.
//
// What the worker needs of it: the name "\\.\pipe\qorl-tun-" and the key
// given on the worker's command line; a byte-mode pipe served by the process
// whose identifier is on that command line, in the same Windows session; a
// free instance (the worker neither waits nor retries). The first-instance
// flag makes creation fail if anyone already holds the name, so no other
// process can have put itself between application and worker; the DACL is
// the one of qorl-tunnel's native pipe (SYSTEM, Administrators and this
// process's user). The outbound
// buffer size decides how much the worker finds waiting at each of its
// 10 ms polls; see DEFAULT_PIPE_BUFFER_BYTES.
#pragma once

#include <windows.h>

#include <string>

namespace qorl_test {

struct ParentPipe {
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;     // for the pending connect, reads and writes
    OVERLAPPED connect{};
    bool listening = false;
    bool connected = false;
};

// The worker reads all that is waiting and sleeps 10 ms whenever nothing
// is. A write completes once what is left unread fits in the outbound
// buffer, but the bytes of a write still in progress are waiting for the
// worker whole (as seen under Wine), so a part written with one WriteFile
// moves at the same speed whatever the buffer. Written in small pieces, at
// most about a buffer-full waits per poll: a full-size request (80 MiB) in
// 4 KiB writes needs some 20,480 polls through a 4 KiB buffer and misses the
// 20 s deadline, and 80 through 1 MiB.
inline constexpr DWORD DEFAULT_PIPE_BUFFER_BYTES = 1048576;
// The worker writes one byte; with an inbound buffer of 0 its write would
// wait for the parent to read it, so the worker requires at least one byte.
inline constexpr DWORD INBOUND_PIPE_BUFFER_BYTES = 4096;

std::wstring tunnel_pipe_name(const std::string &key);

// "\\.\pipe\qorl-tun-KEY" for exactly one client; fails if the name exists.
bool create_parent_pipe(const std::string &key, DWORD outbound_buffer_bytes, ParentPipe &pipe,
                        DWORD inbound_buffer_bytes = INBOUND_PIPE_BUFFER_BYTES);

// Takes over a server end made by another process (created overlapped).
bool adopt_parent_pipe(HANDLE server, ParentPipe &pipe);

// Starts waiting for the worker; worker_has_connected then polls.
bool listen_for_worker(ParentPipe &pipe);
bool worker_has_connected(ParentPipe &pipe);

bool write_to_worker(ParentPipe &pipe, const std::string &bytes, DWORD time_limit_ms);

// Appends whatever the worker has written so far; never waits for more.
// False once the worker's end is closed (or was never connected).
bool read_from_worker(ParentPipe &pipe, std::string &received);

void close_parent_pipe(ParentPipe &pipe);

}  // namespace qorl_test
