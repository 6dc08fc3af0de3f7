// Starting the worker as the application does, and watching it until it
// exits. Under the probe the test parent is the worker's debugger and reads
// the worker's working directory and environment from its memory at the
// moment it begins to exit, without changing the worker.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qorl_test {

struct WorkerExitView {
    bool seen = false;
    std::wstring current_dir;
    std::vector<std::wstring> environment;
};

struct WorkerRun {
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    DWORD id = 0;
    DWORD main_thread_id = 0;
    HANDLE output = nullptr;   // the worker's standard output and error
    std::string output_bytes;
    bool probed = false;
    void *exit_breakpoint = nullptr;   // ntdll!RtlExitUserProcess in the worker
    unsigned char replaced[4] = {};     // the instruction bytes under the breakpoint
    bool breakpoint_set = false;
    bool exited = false;
    DWORD exit_code = 0;
    WorkerExitView exit_view;
};

// Elevated with the parent's own token, or unelevated with its linked token.
bool start_worker(const std::wstring &image, const std::string &argument, bool unelevated,
                  bool probed, WorkerRun &run);
// Any program in the worker's place (the benchmark's raw reader).
bool start_program(std::wstring command_line, bool unelevated, bool probed, WorkerRun &run);

// Waits up to wait_ms for the worker to make progress; sets exited, and
// collects what it wrote to its standard streams.
void watch_worker(WorkerRun &run, DWORD wait_ms);

void end_worker(WorkerRun &run);

}  // namespace qorl_test
