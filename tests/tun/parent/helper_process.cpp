#include "helper_process.h"

#include <cstdio>

#include "parent_pipe.h"
#include "tun/staging_namespace.h"
#include "tunnel_request.h"

namespace qorl_test {

bool start_helper(const std::wstring &arguments, HelperProcess &helper) {
    wchar_t image[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, image, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE child_input = nullptr, child_output = nullptr;
    if (!CreatePipe(&child_input, &helper.input, &inheritable, 0)) return false;
    if (!CreatePipe(&helper.output, &child_output, &inheritable, 0)) {
        CloseHandle(child_input);
        return false;
    }
    SetHandleInformation(helper.input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(helper.output, HANDLE_FLAG_INHERIT, 0);
    std::wstring command_line = L"\"" + std::wstring(image) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_input;
    startup.hStdOutput = child_output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &info);
    CloseHandle(child_input);
    CloseHandle(child_output);
    if (!started) return false;
    CloseHandle(info.hThread);
    helper.process = info.hProcess;
    helper.id = info.dwProcessId;
    return true;
}

bool read_helper_line(HelperProcess &helper, std::string &line) {
    line.clear();
    char c = 0;
    DWORD got = 0;
    while (ReadFile(helper.output, &c, 1, &got, nullptr) && got == 1) {
        if (c == '\n') return true;
        if (c != '\r') line += c;
    }
    return false;
}

bool stop_helper(HelperProcess &helper) {
    if (helper.input) {
        CloseHandle(helper.input);
        helper.input = nullptr;
    }
    return helper.process && WaitForSingleObject(helper.process, 10000) == WAIT_OBJECT_0;
}

void close_helper(HelperProcess &helper) {
    stop_helper(helper);
    if (helper.output) CloseHandle(helper.output);
    if (helper.process) CloseHandle(helper.process);
    helper = HelperProcess{};
}

int hold_until_input_closes() {
    char c = 0;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
    }
    return 0;
}

int hold_run_mutex() {
    HANDLE staging_namespace = nullptr;
    if (!qorl::open_staging_namespace(staging_namespace)) return 1;
    const HANDLE mutex = CreateMutexW(nullptr, TRUE, qorl::RUN_MUTEX_NAME);
    if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) return 1;
    std::printf("held\n");
    std::fflush(stdout);
    return hold_until_input_closes();
}

int hold_event_until(const std::wstring &name, const std::wstring &held_flag, const std::wstring &until_flag) {
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    if (event == nullptr) return 1;
    const HANDLE held = CreateFileW(held_flag.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(held);
    for (int waited_ms = 0; waited_ms < 80000; waited_ms += 20) {
        if (GetFileAttributesW(until_flag.c_str()) != INVALID_FILE_ATTRIBUTES) break;
        Sleep(20);
    }
    CloseHandle(event);
    return 0;
}

int make_pipe_and_hold(const std::string &key, DWORD outbound_buffer_bytes) {
    ParentPipe pipe;
    if (!create_parent_pipe(key, outbound_buffer_bytes, pipe)) return 1;
    // The test parent duplicates the server end before this process exits.
    std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(pipe.server)));
    std::fflush(stdout);
    const int status = hold_until_input_closes();
    close_parent_pipe(pipe);
    return status;
}

int copy_from_pipe(const std::string &key, unsigned long long size) {
    const HANDLE pipe = CreateFileW(tunnel_pipe_name(key).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 1;
    constexpr DWORD CHUNK_BYTES = 1048576;
    char *chunk = static_cast<char *>(HeapAlloc(GetProcessHeap(), 0, CHUNK_BYTES));
    unsigned long long remaining = size;
    while (chunk != nullptr && remaining > 0) {
        const DWORD wanted = remaining < CHUNK_BYTES ? static_cast<DWORD>(remaining) : CHUNK_BYTES;
        DWORD got = 0;
        if (!ReadFile(pipe, chunk, wanted, &got, nullptr) || got == 0) break;
        remaining -= got;
    }
    if (chunk != nullptr) HeapFree(GetProcessHeap(), 0, chunk);
    const char done = STATUS_RUNNING;
    DWORD written = 0;
    const bool answered = remaining == 0 && WriteFile(pipe, &done, 1, &written, nullptr) && written == 1;
    // Until the test parent has seen the answer and closes its end.
    char ignored = 0;
    DWORD got = 0;
    while (answered && ReadFile(pipe, &ignored, 1, &got, nullptr) && got == 1) {
    }
    CloseHandle(pipe);
    return answered ? 0 : 1;
}

}  // namespace qorl_test
