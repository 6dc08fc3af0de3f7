// qorl-elevate.exe --worker-win-tun-v1 PID:KEY [WINDOW]
//
// Starts qorl-worker.exe from this program's own folder with exactly the
// first two arguments through the shell's "runas" verb, writes the line
// "worker-pid N" to standard output, waits for the worker and ends with its
// exit status. When its standard input is a pipe, it keeps the worker's
// process open, after the worker's exit too, until that input ends (or
// brings a byte): the application opens the worker's process by its ID in
// the meantime, and the ID cannot have passed to another process. Every failure writes one line to standard error that names the
// step and a Win32 error number, which the application reads. A worker
// started so is created by the system's elevation service, outside the
// caller's job object, so the application's crash never kills it; the worker
// notices the closed pipe and stops the core itself.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "main/worker_protocol.h"
#include "tun/bounded_path.h"
#include "tun/tunnel_argument.h"

namespace {

// Sysexits numbers the worker never exits with, so the caller can tell them
// from the worker's own.
constexpr int EX_OSERR = 71;   // the worker could not be started or reported
constexpr int EX_NOPERM = 77;  // the user declined the elevation prompt

constexpr wchar_t TUNNEL_MODE[] = L"--worker-win-tun-v1";
constexpr wchar_t WORKER_NAME[] = L"qorl-worker.exe";

// Ten digits, a colon and the key; longer is refused before it is copied.
constexpr std::size_t ARGUMENT_CAPACITY = 10 + 1 + qorl::INSTANCE_KEY_LENGTH + 1;
// The mode, a blank and the argument, terminated.
constexpr std::size_t PARAMETERS_CAPACITY =
    sizeof TUNNEL_MODE / sizeof TUNNEL_MODE[0] + ARGUMENT_CAPACITY;

// For a failure whose call left no number, so the line never says 0.
constexpr DWORD NO_ERROR_NUMBER = ERROR_INTERNAL_ERROR;

int refuse_invocation() {
    std::fputs("usage: qorl-elevate.exe --worker-win-tun-v1 PID:KEY [WINDOW]\n", stderr);
    return qorl::EX_USAGE;
}

int start_failed(const char *step, DWORD error) {
    std::fprintf(stderr, "qorl-elevate: %s failed (error %lu)\n", step,
                 error != ERROR_SUCCESS ? error : NO_ERROR_NUMBER);
    return EX_OSERR;
}

// The Win32 number inside a COM result, where it carries one.
DWORD error_of_result(HRESULT result) {
    return HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : NO_ERROR_NUMBER;
}

// ShellExecuteExW normally sets the thread's last error; where it only left
// its older SE_ERR_ code in hInstApp, the Win32 number that code stands for.
DWORD shell_execute_error(DWORD last_error, HINSTANCE instance) {
    if (last_error != ERROR_SUCCESS) return last_error;
    switch (reinterpret_cast<INT_PTR>(instance)) {
    case SE_ERR_FNF: return ERROR_FILE_NOT_FOUND;
    case SE_ERR_PNF: return ERROR_PATH_NOT_FOUND;
    case SE_ERR_ACCESSDENIED: return ERROR_ACCESS_DENIED;
    case SE_ERR_OOM: return ERROR_NOT_ENOUGH_MEMORY;
    case ERROR_BAD_FORMAT: return ERROR_BAD_FORMAT;
    case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC: return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
    default: return NO_ERROR_NUMBER;
    }
}

// The argument, checked with the worker's own grammar. It goes into a
// parameter string that the worker's run time splits again, so only text
// without blanks or quotes may pass; the grammar is ASCII, so a narrow copy
// of an ASCII text is exact.
bool read_tunnel_argument(const wchar_t *text, char (&argument)[ARGUMENT_CAPACITY],
                          qorl::TunnelArgument &parsed) {
    std::size_t length = 0;
    for (; text[length] != 0; ++length) {
        if (length + 1 >= ARGUMENT_CAPACITY || text[length] > 0x7F) return false;
        argument[length] = static_cast<char>(text[length]);
    }
    argument[length] = '\0';
    return qorl::parse_tunnel_argument(argument, parsed);
}

// A window handle in decimal: 1 to 20 digits, the first not 0, at most
// 2^64 - 1. Handles are pointer-sized; the application passes its native
// handle's value as it is.
bool read_window_argument(const wchar_t *text, std::uint64_t &window) {
    if (text[0] < L'1' || text[0] > L'9') return false;
    std::uint64_t value = 0;
    std::size_t length = 0;
    for (; text[length] != 0; ++length) {
        const wchar_t c = text[length];
        if (length == 20 || c < L'0' || c > L'9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - L'0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    window = value;
    return true;
}

// The prompt's owner: the given window only while it exists and belongs to
// the process the tunnel argument names, the application that asks. A handle
// of any other process (a closed window's reused value, or another program's
// window) would put the consent prompt in front of a program that did not
// ask for it, as if that program did. Without an owner the prompt still
// comes, though perhaps only as a flashing taskbar button.
HWND prompt_owner(std::uint64_t value, DWORD application_process_id) {
    if (value == 0 || value > UINTPTR_MAX) return nullptr;
    const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
    if (!IsWindow(window)) return nullptr;
    DWORD owner_process_id = 0;
    if (GetWindowThreadProcessId(window, &owner_process_id) == 0) return nullptr;
    return owner_process_id == application_process_id ? window : nullptr;
}

// "worker-pid N" and a line end, as one write straight to the handle, so it
// is complete before the wait. Without any standard output nobody can read
// it, and that is no failure; a failed write is one, since the application
// then cannot tell its worker from another client of its pipe.
bool report_worker_process(DWORD process_id, DWORD &error) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    if (output == nullptr) return true;
    char line[32];
    const int length = std::snprintf(line, sizeof line, "worker-pid %lu\r\n", process_id);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof line) {
        error = ERROR_INSUFFICIENT_BUFFER;
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(output, line, static_cast<DWORD>(length), &written, nullptr)) {
        error = GetLastError();
        return false;
    }
    if (written != static_cast<DWORD>(length)) {
        error = ERROR_WRITE_FAULT;
        return false;
    }
    return true;
}

// The folder of this program's image, with its trailing backslash, and
// qorl-worker.exe in it. Never a search: the folder is the installation's.
// On failure, the error says why.
bool locate_worker(wchar_t (&folder)[qorl::TUNNEL_PATH_CAPACITY],
                   wchar_t (&worker)[qorl::TUNNEL_PATH_CAPACITY], DWORD &error) {
    const DWORD length = GetModuleFileNameW(nullptr, folder, qorl::TUNNEL_PATH_CAPACITY);
    if (length == 0) {
        error = GetLastError();
        return false;
    }
    error = ERROR_FILENAME_EXCED_RANGE;
    if (length >= qorl::TUNNEL_PATH_CAPACITY) return false;
    wchar_t *name = std::wcsrchr(folder, L'\\');
    if (name == nullptr) {
        error = ERROR_BAD_PATHNAME;
        return false;
    }
    name[1] = 0;
    return qorl::copy_text(worker, qorl::TUNNEL_PATH_CAPACITY, folder) &&
           qorl::append_text(worker, qorl::TUNNEL_PATH_CAPACITY, WORKER_NAME);
}

// Until the application says, by ending standard input, that it holds the
// worker's process itself. Only a pipe is waited for: a console or a file
// has nobody at its other end to say so.
void await_application_release() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE || GetFileType(input) != FILE_TYPE_PIPE) return;
    char byte = 0;
    DWORD read = 0;
    // Any byte, the end of input or a failure (the application has gone)
    // releases it.
    ReadFile(input, &byte, 1, &read, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        return start_failed("SetDefaultDllDirectories", GetLastError());
    }

    char argument[ARGUMENT_CAPACITY];
    qorl::TunnelArgument tunnel{};
    std::uint64_t window = 0;
    if ((argc != 3 && argc != 4) || std::wcscmp(argv[1], TUNNEL_MODE) != 0 ||
        !read_tunnel_argument(argv[2], argument, tunnel) ||
        (argc == 4 && !read_window_argument(argv[3], window))) {
        return refuse_invocation();
    }
    wchar_t parameters[PARAMETERS_CAPACITY];
    if (!qorl::copy_text(parameters, PARAMETERS_CAPACITY, TUNNEL_MODE) ||
        !qorl::append_text(parameters, PARAMETERS_CAPACITY, L" ") ||
        !qorl::append_narrow_text(parameters, PARAMETERS_CAPACITY, argument)) {
        return start_failed("the parameter string", ERROR_INSUFFICIENT_BUFFER);
    }
    wchar_t folder[qorl::TUNNEL_PATH_CAPACITY];
    wchar_t worker[qorl::TUNNEL_PATH_CAPACITY];
    DWORD path_error = ERROR_SUCCESS;
    if (!locate_worker(folder, worker, path_error)) return start_failed("the worker's path", path_error);

    // The shell may hand the verb to extensions through COM.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com)) return start_failed("CoInitializeEx", error_of_result(com));

    SHELLEXECUTEINFOW start{};
    start.cbSize = sizeof start;
    // NOCLOSEPROCESS: the handle to wait on and read the status from.
    // NOASYNC: the start is complete when the call returns, also where this
    // program exits at once after it; the shell must not finish it on a
    // thread of its own.
    // FLAG_NO_UI: a failure is the caller's to show, from the exit status;
    // the elevation prompt itself is not affected.
    start.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    start.hwnd = prompt_owner(window, tunnel.parent_process_id);
    start.lpVerb = L"runas";
    start.lpFile = worker;
    start.lpParameters = parameters;
    // A protected folder rather than whatever the caller's was, until the
    // worker sets its own.
    start.lpDirectory = folder;
    start.nShow = SW_HIDE;
    const BOOL started = ShellExecuteExW(&start);
    const DWORD start_error = started ? ERROR_SUCCESS : shell_execute_error(GetLastError(), start.hInstApp);
    CoUninitialize();
    if (!started) {
        if (start_error == ERROR_CANCELLED) {
            std::fputs("qorl-elevate: the elevation prompt was declined\n", stderr);
            return EX_NOPERM;
        }
        return start_failed("ShellExecuteExW", start_error);
    }
    if (start.hProcess == nullptr) return start_failed("ShellExecuteExW (no process handle)", ERROR_INVALID_HANDLE);

    // A helper that cannot report the worker ends at once: the application
    // then closes its pipe, and the worker, finding no parent, exits.
    int status = EX_OSERR;
    DWORD exit_code = 0;
    DWORD report_error = ERROR_SUCCESS;
    bool reported = false;
    const DWORD worker_process_id = GetProcessId(start.hProcess);
    if (worker_process_id == 0) {
        status = start_failed("GetProcessId", GetLastError());
    } else if (!(reported = report_worker_process(worker_process_id, report_error))) {
        status = start_failed("writing the worker's process ID", report_error);
    } else if (WaitForSingleObject(start.hProcess, INFINITE) != WAIT_OBJECT_0) {
        status = start_failed("WaitForSingleObject", GetLastError());
    } else if (!GetExitCodeProcess(start.hProcess, &exit_code)) {
        status = start_failed("GetExitCodeProcess", GetLastError());
    } else {
        status = static_cast<int>(exit_code);
    }
    // Only a reported ID is opened by the application; a helper that could
    // not report it ends at once, as above.
    if (reported) await_application_release();
    CloseHandle(start.hProcess);
    return status;
}
