// The application's end of the tunnel pipe, as the test parent plays it: one
// instance, overlapped, so that every wait has a time limit.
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

std::wstring tunnel_pipe_name(const std::string &key);

// "\\.\pipe\qorl-tun-KEY" for exactly one client; fails if the name exists.
bool create_parent_pipe(const std::string &key, ParentPipe &pipe);

// Takes over a server end made by another process (created overlapped).
bool adopt_parent_pipe(HANDLE server, ParentPipe &pipe);

// Starts waiting for the worker; worker_has_connected then polls.
bool listen_for_worker(ParentPipe &pipe);
bool worker_has_connected(ParentPipe &pipe);

bool write_to_worker(ParentPipe &pipe, const std::string &bytes, DWORD time_limit_ms);

// Appends whatever the worker has written so far; never waits for more.
void read_from_worker(ParentPipe &pipe, std::string &received);

void close_parent_pipe(ParentPipe &pipe);

}  // namespace qorl_test
