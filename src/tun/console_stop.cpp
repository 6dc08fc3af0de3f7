#include "tun/console_stop.h"

#include <windows.h>

#include "main/worker_protocol.h"
#include "tun/stop_flag.h"

namespace qorl {

namespace {

// Below the 5 s the system allows a handler on close, logoff and shutdown
// before it ends the process regardless.
constexpr DWORD CLEANUP_WAIT_MS = 4500;

// Never closed: a handler may be waiting on it until the process ends.
HANDLE cleanup_done = nullptr;
// Written before cleanup_done is set, read after the wait on it returned.
int final_exit_status = EX_SOFTWARE;

}  // namespace

// TRUE keeps Ctrl+C and Ctrl+Break from ending the process: the driver ends
// the run and returns its exit status.
BOOL WINAPI handle_console_event(DWORD event) {
    request_stop();
    const bool cleaned_up = WaitForSingleObject(cleanup_done, CLEANUP_WAIT_MS) == WAIT_OBJECT_0;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // Whatever this returns, the system ends the process next, with a status
    // of its own, racing the main thread's return.
    TerminateProcess(GetCurrentProcess(),
                     static_cast<UINT>(cleaned_up ? final_exit_status : EX_SOFTWARE));
    return TRUE;
}

void stop_on_console_events() {
    cleanup_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (cleanup_done == nullptr) return;
    if (!SetConsoleCtrlHandler(handle_console_event, TRUE)) {
        CloseHandle(cleanup_done);
        cleanup_done = nullptr;
    }
}

void report_cleanup_done(int exit_status) {
    final_exit_status = exit_status;
    if (cleanup_done != nullptr) SetEvent(cleanup_done);
}

}  // namespace qorl
