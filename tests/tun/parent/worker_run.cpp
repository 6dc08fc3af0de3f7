#include "worker_run.h"

#include <winternl.h>

namespace qorl_test {

namespace {

// 64-bit offsets (x64 and ARM64): PEB.ProcessParameters, and in RTL_USER_PROCESS_PARAMETERS the
// current directory's DOS path and the environment block.
constexpr SIZE_T PEB_PROCESS_PARAMETERS = 0x20;
constexpr SIZE_T PARAMETERS_CURRENT_DIRECTORY = 0x38;
constexpr SIZE_T PARAMETERS_ENVIRONMENT = 0x80;
constexpr size_t MAX_ENVIRONMENT_CHARS = 1 << 20;

bool read_memory(HANDLE process, const void *address, void *buffer, SIZE_T size) {
    SIZE_T done = 0;
    return ReadProcessMemory(process, address, buffer, size, &done) && done == size;
}

std::wstring read_unicode_string(HANDLE process, const UNICODE_STRING &text) {
    std::wstring value(text.Length / sizeof(wchar_t), L'\0');
    if (!value.empty() && !read_memory(process, text.Buffer, value.data(), text.Length)) return {};
    return value;
}

// Reads the block up to its empty entry; near the end of its memory, one
// character at a time.
std::vector<std::wstring> read_environment(HANDLE process, const wchar_t *block) {
    std::vector<std::wstring> entries;
    std::wstring entry;
    wchar_t chunk[64];
    for (size_t offset = 0; offset < MAX_ENVIRONMENT_CHARS;) {
        size_t count = 64;
        if (!read_memory(process, block + offset, chunk, sizeof chunk)) {
            count = 1;
            if (!read_memory(process, block + offset, chunk, sizeof chunk[0])) return entries;
        }
        for (size_t i = 0; i < count; ++i) {
            if (chunk[i] != 0) {
                entry += chunk[i];
                continue;
            }
            if (entry.empty()) return entries;
            entries.push_back(entry);
            entry.clear();
        }
        offset += count;
    }
    return entries;
}

WorkerExitView read_exit_view(HANDLE process) {
    WorkerExitView view;
    PROCESS_BASIC_INFORMATION basic{};
    ULONG size = 0;
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &size) != 0)
        return view;
    const auto *peb = static_cast<const unsigned char *>(static_cast<void *>(basic.PebBaseAddress));
    const unsigned char *parameters = nullptr;
    if (!read_memory(process, peb + PEB_PROCESS_PARAMETERS, &parameters, sizeof parameters))
        return view;
    UNICODE_STRING current_dir{};
    const wchar_t *environment = nullptr;
    if (!read_memory(process, parameters + PARAMETERS_CURRENT_DIRECTORY, &current_dir,
                     sizeof current_dir) ||
        !read_memory(process, parameters + PARAMETERS_ENVIRONMENT, &environment,
                     sizeof environment))
        return view;
    view.current_dir = read_unicode_string(process, current_dir);
    view.environment = read_environment(process, environment);
    view.seen = true;
    return view;
}

// The breakpoint instruction, and the register that holds where the thread
// resumes: x64 int3 leaves Rip past it, ARM64 BRK #0xF000 leaves Pc on it.
#if defined(_M_ARM64) || defined(__aarch64__)
constexpr unsigned char BREAKPOINT[] = {0x00, 0x00, 0x3E, 0xD4};
DWORD64 &resume_address(CONTEXT &context) { return context.Pc; }
#else
constexpr unsigned char BREAKPOINT[] = {0xCC};
DWORD64 &resume_address(CONTEXT &context) { return context.Rip; }
#endif
static_assert(sizeof BREAKPOINT <= sizeof WorkerRun{}.replaced);

bool patch_code(HANDLE process, void *address, const unsigned char *bytes) {
    SIZE_T done = 0;
    return WriteProcessMemory(process, address, bytes, sizeof BREAKPOINT, &done) &&
           done == sizeof BREAKPOINT && FlushInstructionCache(process, address, sizeof BREAKPOINT);
}

// ntdll lies at the same address in every process of the session.
void set_exit_breakpoint(WorkerRun &run) {
    run.exit_breakpoint = reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlExitUserProcess"));
    if (run.exit_breakpoint == nullptr) return;
    if (!read_memory(run.process, run.exit_breakpoint, run.replaced, sizeof BREAKPOINT)) return;
    run.breakpoint_set = patch_code(run.process, run.exit_breakpoint, BREAKPOINT);
}

// At the breakpoint: look, then put the instruction back and let the thread
// run it as if nothing had happened.
void pass_exit_breakpoint(WorkerRun &run, DWORD thread_id) {
    run.exit_view = read_exit_view(run.process);
    patch_code(run.process, run.exit_breakpoint, run.replaced);
    run.breakpoint_set = false;
    HANDLE thread = OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, thread_id);
    if (thread == nullptr) return;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (GetThreadContext(thread, &context)) {
        resume_address(context) = reinterpret_cast<DWORD64>(run.exit_breakpoint);
        SetThreadContext(thread, &context);
    }
    CloseHandle(thread);
}

void handle_debug_event(WorkerRun &run, const DEBUG_EVENT &event) {
    DWORD continuation = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
    case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
    case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
    case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD &record = event.u.Exception.ExceptionRecord;
        if (record.ExceptionCode != EXCEPTION_BREAKPOINT) {
            continuation = DBG_EXCEPTION_NOT_HANDLED;
        } else if (run.exit_breakpoint == nullptr) {
            // The loader's breakpoint: ntdll is mapped now.
            set_exit_breakpoint(run);
        } else if (run.breakpoint_set && record.ExceptionAddress == run.exit_breakpoint) {
            pass_exit_breakpoint(run, event.dwThreadId);
        }
        break;
    }
    case EXIT_PROCESS_DEBUG_EVENT:
        run.exited = true;
        run.exit_code = event.u.ExitProcess.dwExitCode;
        break;
    default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continuation);
}

bool create_worker_process(HANDLE token, std::wstring &command_line, DWORD flags,
                           HANDLE output, PROCESS_INFORMATION &info) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    // Under heavy parallel load Wine fails a start now and then with 1359.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const BOOL started =
            token ? CreateProcessAsUserW(token, nullptr, command_line.data(), nullptr, nullptr,
                                         TRUE, flags, nullptr, nullptr, &startup, &info)
                  : CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags,
                                   nullptr, nullptr, &startup, &info);
        if (started) return true;
        if (GetLastError() != ERROR_INTERNAL_ERROR) return false;
    }
    return false;
}

void collect_output(WorkerRun &run) {
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(run.output, nullptr, 0, nullptr, &available, nullptr) || available == 0)
            return;
        char chunk[4096];
        DWORD got = 0;
        const DWORD wanted = available < sizeof chunk ? available : sizeof chunk;
        if (!ReadFile(run.output, chunk, wanted, &got, nullptr) || got == 0) return;
        run.output_bytes.append(chunk, got);
    }
}

HANDLE linked_token() {
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return nullptr;
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    const BOOL found = GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size);
    CloseHandle(own);
    return found ? linked.LinkedToken : nullptr;
}

}  // namespace

bool start_worker(const std::wstring &image, const std::string &argument, bool unelevated,
                  bool probed, WorkerRun &run) {
    return start_program(L"\"" + image + L"\" --worker-win-tun-v1 " +
                             std::wstring(argument.begin(), argument.end()),
                         unelevated, probed, run);
}

bool start_program(std::wstring command_line, bool unelevated, bool probed, WorkerRun &run) {
    HANDLE token = nullptr;
    if (unelevated) {
        token = linked_token();
        if (token == nullptr) return false;
    }
    // The worker's streams go to a pipe of their own, apart from whatever
    // Wine's background programs print.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE output_write = nullptr;
    if (!CreatePipe(&run.output, &output_write, &inheritable, 0)) {
        if (token) CloseHandle(token);
        return false;
    }
    SetHandleInformation(run.output, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION info{};
    const bool started = create_worker_process(
        token, command_line, probed ? DEBUG_ONLY_THIS_PROCESS : 0, output_write, info);
    CloseHandle(output_write);
    if (token) CloseHandle(token);
    if (!started) return false;
    run.process = info.hProcess;
    run.thread = info.hThread;
    run.id = info.dwProcessId;
    run.main_thread_id = info.dwThreadId;
    run.probed = probed;
    return true;
}

void watch_worker(WorkerRun &run, DWORD wait_ms) {
    if (run.output) collect_output(run);
    if (run.exited) return;
    if (run.probed) {
        DEBUG_EVENT event{};
        if (WaitForDebugEvent(&event, wait_ms)) handle_debug_event(run, event);
    } else if (WaitForSingleObject(run.process, wait_ms) == WAIT_OBJECT_0) {
        run.exited = true;
        GetExitCodeProcess(run.process, &run.exit_code);
    }
    if (run.exited && run.output) collect_output(run);
}

void end_worker(WorkerRun &run) {
    if (run.process && !run.exited) {
        TerminateProcess(run.process, 1);
        for (int i = 0; run.probed && !run.exited && i < 100; ++i) watch_worker(run, 100);
        WaitForSingleObject(run.process, 5000);
    }
    if (run.probed) DebugActiveProcessStop(run.id);
    if (run.output) CloseHandle(run.output);
    if (run.thread) CloseHandle(run.thread);
    if (run.process) CloseHandle(run.process);
    run = WorkerRun{};
}

}  // namespace qorl_test
