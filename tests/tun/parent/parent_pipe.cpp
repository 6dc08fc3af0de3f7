#include "parent_pipe.h"

#include "pipe_security.h"

namespace qorl_test {

namespace {

// Waits for an overlapped operation on the pipe; cancels it at the limit.
bool finish_overlapped(ParentPipe &pipe, OVERLAPPED &operation, DWORD time_limit_ms,
                       DWORD &transferred) {
    if (WaitForSingleObject(pipe.event, time_limit_ms) != WAIT_OBJECT_0) {
        CancelIoEx(pipe.server, &operation);
        GetOverlappedResult(pipe.server, &operation, &transferred, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe.server, &operation, &transferred, FALSE) != FALSE;
}

}  // namespace

std::wstring tunnel_pipe_name(const std::string &key) {
    return L"\\\\.\\pipe\\qorl-tun-" + std::wstring(key.begin(), key.end());
}

bool create_parent_pipe(const std::string &key, DWORD outbound_buffer_bytes, ParentPipe &pipe,
                        DWORD inbound_buffer_bytes) {
    DWORD error = 0;
    const PSECURITY_DESCRIPTOR security = tunnel_pipe_security(&error);
    if (security == nullptr) return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    const HANDLE server = CreateNamedPipeW(
        tunnel_pipe_name(key).c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        outbound_buffer_bytes, inbound_buffer_bytes, 0, &attributes);
    LocalFree(security);
    if (server == INVALID_HANDLE_VALUE) return false;
    return adopt_parent_pipe(server, pipe);
}

bool adopt_parent_pipe(HANDLE server, ParentPipe &pipe) {
    pipe.server = server;
    pipe.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return pipe.event != nullptr;
}

bool listen_for_worker(ParentPipe &pipe) {
    pipe.connect = OVERLAPPED{};
    pipe.connect.hEvent = pipe.event;
    ResetEvent(pipe.event);
    if (ConnectNamedPipe(pipe.server, &pipe.connect)) {
        pipe.connected = true;
        return true;
    }
    const DWORD error = GetLastError();
    // Connected already, or connected and already gone again.
    if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
        pipe.connected = true;
        return true;
    }
    pipe.listening = error == ERROR_IO_PENDING;
    return pipe.listening;
}

bool worker_has_connected(ParentPipe &pipe) {
    if (pipe.listening && HasOverlappedIoCompleted(&pipe.connect)) {
        DWORD ignored = 0;
        pipe.listening = false;
        // A client that came and went still counts as having connected.
        pipe.connected = GetOverlappedResult(pipe.server, &pipe.connect, &ignored, FALSE) ||
                         GetLastError() == ERROR_NO_DATA;
    }
    return pipe.connected;
}

bool write_to_worker(ParentPipe &pipe, const std::string &bytes, DWORD time_limit_ms) {
    OVERLAPPED operation{};
    operation.hEvent = pipe.event;
    ResetEvent(pipe.event);
    DWORD written = 0;
    if (!WriteFile(pipe.server, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr,
                   &operation) &&
        GetLastError() != ERROR_IO_PENDING)
        return false;
    return finish_overlapped(pipe, operation, time_limit_ms, written) && written == bytes.size();
}

bool read_from_worker(ParentPipe &pipe, std::string &received) {
    if (!pipe.connected || pipe.server == INVALID_HANDLE_VALUE) return false;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe.server, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        std::string chunk(available, '\0');
        OVERLAPPED operation{};
        operation.hEvent = pipe.event;
        ResetEvent(pipe.event);
        DWORD got = 0;
        if (!ReadFile(pipe.server, chunk.data(), available, nullptr, &operation) &&
            GetLastError() != ERROR_IO_PENDING)
            return false;
        if (!finish_overlapped(pipe, operation, 1000, got)) return false;
        received.append(chunk.data(), got);
    }
}

void close_parent_pipe(ParentPipe &pipe) {
    if (pipe.listening) {
        CancelIoEx(pipe.server, &pipe.connect);
        DWORD ignored = 0;
        GetOverlappedResult(pipe.server, &pipe.connect, &ignored, TRUE);
        pipe.listening = false;
    }
    if (pipe.server != INVALID_HANDLE_VALUE) CloseHandle(pipe.server);
    if (pipe.event != nullptr) CloseHandle(pipe.event);
    pipe = ParentPipe{};
}

}  // namespace qorl_test
