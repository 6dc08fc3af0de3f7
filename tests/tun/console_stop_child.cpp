// A process that gets one console event through the worker's handler, on a
// thread of its own as the system delivers it, while its main thread plays
// the driver: it waits for the stop request, reports its clean-up done with
// the status given (unless "never"), and then returns 3 if it is still
// running. The argument: EVENT STATUS|never, EVENT one of c, break, close,
// logoff, shutdown.
#include <windows.h>

#include <cwchar>
#include <cwctype>

#include "tun/console_stop.h"
#include "tun/stop_flag.h"

namespace {

DWORD WINAPI deliver(void *event) {
    return qorl::handle_console_event(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(event)));
}

bool parse_event(const wchar_t *name, DWORD &event) {
    const struct {
        const wchar_t *name;
        DWORD event;
    } events[] = {{L"c", CTRL_C_EVENT},
                  {L"break", CTRL_BREAK_EVENT},
                  {L"close", CTRL_CLOSE_EVENT},
                  {L"logoff", CTRL_LOGOFF_EVENT},
                  {L"shutdown", CTRL_SHUTDOWN_EVENT}};
    for (const auto &entry : events) {
        if (std::wcscmp(name, entry.name) != 0) continue;
        event = entry.event;
        return true;
    }
    return false;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    DWORD event = 0;
    if (argc != 3 || !parse_event(argv[1], event)) return 2;
    const bool reports = std::wcscmp(argv[2], L"never") != 0;
    qorl::stop_on_console_events();
    HANDLE thread = CreateThread(nullptr, 0, deliver, reinterpret_cast<void *>(ULONG_PTR{event}), 0, nullptr);
    if (thread == nullptr) return 2;
    while (!qorl::stop_requested()) Sleep(1);
    // The driver's clean-up takes a while.
    Sleep(100);
    if (reports) qorl::report_cleanup_done(static_cast<int>(std::wcstol(argv[2], nullptr, 10)));
    DWORD returned = 0;
    if (WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0 || !GetExitCodeThread(thread, &returned)) return 2;
    CloseHandle(thread);
    // Still here: the handler let the process go on.
    return returned == TRUE ? 3 : 4;
}
