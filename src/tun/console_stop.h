// Console events in tunnel mode: Ctrl+C, Ctrl+Break, closing the console,
// logoff and shutdown. Without a handler each ends the process at once,
// with the core running and the staging directory left.
//
// Which of them can reach the worker as it is shipped, started elevated and
// hidden through the helper, with a console host of its own: nobody can
// press a key in that console, so Ctrl+C and Ctrl+Break come only from a
// program attached to it (GenerateConsoleCtrlEvent); a close comes when the
// console is closed from outside (taskkill without /f, the console host
// ending). Logoff and shutdown cannot come once user32 is loaded, which the
// install walk's shell32 does and which then stays loaded: the system then
// ends the worker at logoff or shutdown without any event. Only in the few
// milliseconds of setup before the walk could they still arrive.
#pragma once

#include <windows.h>

namespace qorl {

// From now on a console event requests the run's stop and holds the process
// until the driver's clean-up is over, for at most 4.5 s. Ctrl+C and
// Ctrl+Break then let the driver return its exit status. For a close (and
// logoff and shutdown) the system ends the process as soon as the handler
// returns, so the handler ends it first, with the status the driver
// reported, or with EX_SOFTWARE when the clean-up was not over in time. If
// the handler cannot be registered, the system's default handling stays.
void stop_on_console_events();

// The driver's clean-up is over and exit_status is final: a waiting handler
// may go on.
void report_cleanup_done(int exit_status);

// The handler that stop_on_console_events registers, which the system calls
// on a thread of its own.
BOOL WINAPI handle_console_event(DWORD event);

}  // namespace qorl
