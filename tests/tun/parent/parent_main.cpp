// qorl.exe as the tunnel-mode tests need it: serves the tunnel pipe, starts
// the worker, and reports on standard output, one "name=value" line each,
// what happened:
//   worker_exit=N | worker_exit=timeout   client_connected=0|1
//   received=HEX (the bytes the worker wrote into the pipe)
//   worker_output=HEX (what it wrote to its standard output and error)   probe=0|1
//   cwd=... and env=... lines (under --probe: the worker's state at its exit)
// Options:
//   --worker PATH        worker image (default: app\resources\bin\qorl-worker.exe
//                        beside this program)
//   --key KEY            instance key (default: a fixed valid key)
//   --argument TEXT      the tunnel argument as given (default: PID:KEY)
//   --unelevated         start the worker with the linked, unelevated token
//   --probe              read the worker's directory and environment at its exit
//   --no-pipe            create no pipe
//   --occupy-pipe        connect a client of its own first, so the pipe is busy
//   --name-other-process the argument names a live second copy of this program
//   --parent-exited      the pipe is made by a second copy that then exits, and
//                        the argument names it
//   --write TEXT         bytes written once the worker has connected
//   --time-limit MS      end the worker after this long (default 20000)
// Helper modes: --hold, --make-pipe KEY.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "helper_process.h"
#include "parent_pipe.h"
#include "worker_run.h"

using namespace qorl_test;

namespace {

struct ParentOptions {
    std::wstring worker;
    std::string key = "0123456789abcdef0123456789abcdef";
    std::string argument;
    bool argument_given = false;
    bool unelevated = false;
    bool probe = false;
    bool no_pipe = false;
    bool occupy_pipe = false;
    bool name_other_process = false;
    bool parent_exited = false;
    std::string write;
    DWORD time_limit_ms = 20000;
};

std::string narrow(const std::wstring &text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring default_worker_image() {
    wchar_t image[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, image, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    std::wstring path(image, length);
    return path.substr(0, path.rfind(L'\\')) + L"\\app\\resources\\bin\\qorl-worker.exe";
}

bool parse_options(int argc, wchar_t **argv, ParentOptions &options) {
    options.worker = default_worker_image();
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        const bool has_value = i + 1 < argc;
        if (option == L"--worker" && has_value) options.worker = argv[++i];
        else if (option == L"--key" && has_value) options.key = narrow(argv[++i]);
        else if (option == L"--argument" && has_value) {
            options.argument = narrow(argv[++i]);
            options.argument_given = true;
        } else if (option == L"--unelevated") options.unelevated = true;
        else if (option == L"--probe") options.probe = true;
        else if (option == L"--no-pipe") options.no_pipe = true;
        else if (option == L"--occupy-pipe") options.occupy_pipe = true;
        else if (option == L"--name-other-process") options.name_other_process = true;
        else if (option == L"--parent-exited") options.parent_exited = true;
        else if (option == L"--write" && has_value) options.write = narrow(argv[++i]);
        else if (option == L"--time-limit" && has_value)
            options.time_limit_ms = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10));
        else return false;
    }
    return true;
}

int fail(const char *what) {
    std::printf("error=%s (%lu)\n", what, GetLastError());
    return 1;
}

// The pipe is made by a helper that exits before the worker starts; the
// server end lives on here, and so does the helper's process object.
bool take_pipe_of_exited_helper(const std::string &key, ParentPipe &pipe, HelperProcess &helper) {
    std::wstring arguments = L"--make-pipe " + std::wstring(key.begin(), key.end());
    std::string line;
    if (!start_helper(arguments, helper) || !read_helper_line(helper, line)) return false;
    const HANDLE remote = reinterpret_cast<HANDLE>(
        static_cast<ULONG_PTR>(std::strtoull(line.c_str(), nullptr, 10)));
    HANDLE server = nullptr;
    if (!DuplicateHandle(helper.process, remote, GetCurrentProcess(), &server, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return false;
    return adopt_parent_pipe(server, pipe) && stop_helper(helper);
}

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void report(const WorkerRun &run, const ParentPipe &pipe, const std::string &received) {
    if (run.exited) std::printf("worker_exit=%lu\n", run.exit_code);
    else std::printf("worker_exit=timeout\n");
    std::printf("client_connected=%d\n", pipe.connected ? 1 : 0);
    std::printf("received=%s\n", hex(received).c_str());
    std::printf("worker_output=%s\n", hex(run.output_bytes).c_str());
    std::printf("probe=%d\n", run.exit_view.seen ? 1 : 0);
    if (!run.exit_view.seen) return;
    std::printf("cwd=%s\n", narrow(run.exit_view.current_dir).c_str());
    for (const std::wstring &entry : run.exit_view.environment)
        std::printf("env=%s\n", narrow(entry).c_str());
}

int run_parent(const ParentOptions &options) {
    ParentPipe pipe;
    HelperProcess helper;
    HANDLE occupant = INVALID_HANDLE_VALUE;
    DWORD named_process = GetCurrentProcessId();

    if (options.parent_exited) {
        if (!take_pipe_of_exited_helper(options.key, pipe, helper)) return fail("pipe of helper");
        named_process = helper.id;
    } else if (!options.no_pipe && !create_parent_pipe(options.key, pipe)) {
        return fail("create pipe");
    }
    if (options.name_other_process) {
        if (!start_helper(L"--hold", helper)) return fail("start helper");
        named_process = helper.id;
    }
    if (pipe.server != INVALID_HANDLE_VALUE && !listen_for_worker(pipe)) return fail("listen");
    if (options.occupy_pipe) {
        occupant = CreateFileW(tunnel_pipe_name(options.key).c_str(), GENERIC_READ | GENERIC_WRITE,
                               0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (occupant == INVALID_HANDLE_VALUE) return fail("occupy pipe");
    }

    const std::string argument = options.argument_given
                                     ? options.argument
                                     : std::to_string(named_process) + ":" + options.key;
    WorkerRun run;
    if (!start_worker(options.worker, argument, options.unelevated, options.probe, run))
        return fail("start worker");

    std::string received;
    bool written = options.write.empty();
    const ULONGLONG deadline = GetTickCount64() + options.time_limit_ms;
    while (!run.exited && GetTickCount64() < deadline) {
        watch_worker(run, 10);
        // The occupant's own connection is not the worker's.
        if (occupant == INVALID_HANDLE_VALUE && worker_has_connected(pipe)) {
            if (!written) {
                write_to_worker(pipe, options.write, 5000);
                written = true;
            }
            read_from_worker(pipe, received);
        }
    }
    if (occupant == INVALID_HANDLE_VALUE && worker_has_connected(pipe))
        read_from_worker(pipe, received);
    report(run, pipe, received);

    end_worker(run);
    if (occupant != INVALID_HANDLE_VALUE) CloseHandle(occupant);
    close_parent_pipe(pipe);
    close_helper(helper);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"--hold") == 0) return hold_until_input_closes();
    if (argc == 3 && std::wcscmp(argv[1], L"--make-pipe") == 0)
        return make_pipe_and_hold(narrow(argv[2]));
    ParentOptions options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr, "qorl test parent: unknown option\n");
        return 2;
    }
    return run_parent(options);
}
