// A second copy of the test parent, for the scenarios in which the pipe's
// server or the named process is not the parent that starts the worker, and
// for the raw copy the benchmark compares the worker with. It lives until
// its standard input is closed.
#pragma once

#include <windows.h>

#include <string>

namespace qorl_test {


struct HelperProcess {
    HANDLE process = nullptr;
    DWORD id = 0;
    HANDLE input = nullptr;    // closing it ends the helper
    HANDLE output = nullptr;   // what the helper prints
};

// Runs this program again with the arguments.
bool start_helper(const std::wstring &arguments, HelperProcess &helper);
// One line of the helper's output, without its line end.
bool read_helper_line(HelperProcess &helper, std::string &line);
// Closes its input and waits for it to exit; keeps the process handle, so
// its identifier stays in use.
bool stop_helper(HelperProcess &helper);
void close_helper(HelperProcess &helper);

// The helper modes, run in the helper process itself.
int hold_until_input_closes();
// Takes the tunnel workers' run mutex in their namespace, prints "held", and
// holds it until its input closes; exits without releasing it, so the mutex
// is then abandoned.
int hold_run_mutex();
// Makes an event of this name, as any account may, writes the file
// held_flag, and holds the event until the file until_flag exists (at most
// 80 s, within the scenarios' time limit for one program).
int hold_event_until(const std::wstring &name, const std::wstring &held_flag, const std::wstring &until_flag);
// Makes the tunnel pipe and prints its server handle for the test parent to
// duplicate; the helper is then the pipe's server process.
int make_pipe_and_hold(const std::string &key, DWORD outbound_buffer_bytes);
// Opens the pipe as the worker does, reads `size` bytes with plain blocking
// reads, and answers with 'R': the pipe's own speed, for comparison. Run in
// the worker's place by the test parent.
int copy_from_pipe(const std::string &key, unsigned long long size);

}  // namespace qorl_test
