// qorl.exe as the tunnel-mode tests need it: serves the tunnel pipe, starts
// the worker, plays the application's side of the protocol (tunnel_peer.h),
// and reports on standard output, one "name=value" line each, what happened:
//   worker_exit=N | worker_exit=timeout   client_connected=0|1
//   received=HEX (the bytes the worker wrote into the pipe)
//   worker_output=HEX (what it wrote to its standard output and error)   probe=0|1
//   cwd=... and env=... lines (under --probe: the worker's state at its exit)
//   connected_ms, request_written_ms, status_ms, late_ms, ended_ms,
//   worker_closed_ms, worker_exit_ms: milliseconds since the worker's start, -1: never
//   written=N write_failed=0|1 status_timed_out=0|1 hook_seen=0|1
//   ended=close|exit|write|none
//   worker_start_us, request_start_us: the performance counter, microseconds
//   worker_main_thread=ID  the identifier of the worker's first thread
// Options of the set-up:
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
//   --pipe-buffer N      the pipe's outbound buffer size (default 1 MiB). Under
//                        Wine, 0 makes every write complete only once the
//                        worker has read all of it
//   --inbound-buffer N   the pipe's inbound buffer size (default 4096)
//   --enable-debug-privilege   start the worker with SeDebugPrivilege enabled
//                        in this program's token, as a launcher may
//   --squat-staging-claim   before the worker starts, take the old public
//                        name of its staging claim (Global\qorl-geo-KEY)
//                        with an event, as another account may
//   --staging-namespace made|shut   before the worker starts, make the tunnel
//                        workers' namespace as another worker does, or with
//                        a DACL for LocalSystem alone, which shuts out every
//                        other process, and hold it for the run
//   --time-limit MS      end the worker after this long (default 20000)
//   --run-mutex held|abandoned   before the worker starts, a helper takes the
//                        tunnel workers' run mutex and holds it for the run,
//                        or exits holding it (this program keeps the mutex
//                        open, so it lives on abandoned)
// The request (once the worker has connected):
//   --write TEXT | --write-hex HEX   these bytes as they are, nothing else
//   --config FILE --geoip FILE --geosite FILE   the payloads of a well-formed
//                        request (each optional, files by Windows path)
//   --magic-hex HEX --header-hex HEX   replace the magic or the header
//   --extra-hex HEX      bytes after the request
//   --piece-bytes N --gap-ms MS   write at most N bytes at a time, MS apart
//   --one-stream         cut the writes from the request as a whole, not per
//                        part: without --piece-bytes, one write in all
//   --silent-after-ms MS  begin no write this long after the connection
//   --break-at N close|exit   after N bytes of the request close the pipe, or
//                        have the named process exit (the pipe stays open)
//   --hook-at N --hook-wait-for PATH --hook-delete PATH   before byte N, wait
//                        for PATH to exist, then delete a file
// After the request:
//   --late-byte-ms MS    write one byte this long after the request
//   --late-end-ms MS close|exit|write   end the run this way this long after
//                        the request, whatever came back
//   --late-from-core-record TEXT   count the late MS instead from when the
//                        stand-in core's record beside the worker holds TEXT
//   --status-time-limit MS   wait this long for the status byte, then close
//   --after-running close|exit|write|none   end the run after 'R' this way
//                        (exit: the named process exits, the pipe stays open)
//   --after-running-ms MS    this long after 'R' (default 0)
//   --after-running-when PATH   and not before PATH exists
//   kill (for these ends): the worker is ended from outside, as taskkill /f
//   --never-read         read nothing the worker writes, not its status byte
//   --raw-copy           a plain reader in the worker's place: it reads the
//                        request with blocking reads and answers 'R'
// Helper modes: --hold, --hold-run-mutex, --make-pipe KEY BUFFER,
// --copy-from-pipe KEY SIZE, --hold-event NAME HELD_FLAG UNTIL_FLAG.
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "helper_process.h"
#include "parent_pipe.h"
#include "tun/private_namespace.h"
#include "tun/staging_namespace.h"
#include "tunnel_peer.h"
#include "tunnel_request.h"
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
    bool raw_copy = false;
    bool enable_debug_privilege = false;
    bool squat_staging_claim = false;
    DWORD inbound_buffer_bytes = INBOUND_PIPE_BUFFER_BYTES;
    std::wstring run_mutex;   // empty, "held" or "abandoned"
    std::wstring staging_namespace;   // empty, "made" or "shut"
    DWORD pipe_buffer_bytes = DEFAULT_PIPE_BUFFER_BYTES;
    // The request: raw bytes, or payloads with optional replacements.
    bool raw_given = false;
    std::string raw;
    bool payload_given = false;
    std::string config, geoip, geosite;
    bool magic_given = false, header_given = false;
    std::string magic, header, extra;
    PeerScript script;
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

std::string unhex(const std::wstring &text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::wcstoul(text.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

bool read_whole_file(const std::wstring &path, std::string &bytes) {
    std::FILE *file = _wfopen(path.c_str(), L"rb");
    if (!file) return false;
    bytes.clear();
    char chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    return read;
}

std::wstring own_image() {
    wchar_t image[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, image, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(image, length);
}

std::wstring default_worker_image() {
    const std::wstring path = own_image();
    return path.substr(0, path.rfind(L'\\')) + L"\\app\\resources\\bin\\qorl-worker.exe";
}

bool parse_end(const std::wstring &text, PeerEnd &end) {
    if (text == L"close") end = PeerEnd::CLOSE_PIPE;
    else if (text == L"exit") end = PeerEnd::EXIT;
    else if (text == L"write") end = PeerEnd::WRITE_BYTE;
    else if (text == L"none") end = PeerEnd::NONE;
    else if (text == L"kill") end = PeerEnd::KILL;
    else return false;
    return true;
}

DWORD number(const wchar_t *text) { return static_cast<DWORD>(std::wcstoul(text, nullptr, 10)); }

bool parse_options(int argc, wchar_t **argv, ParentOptions &options) {
    options.worker = default_worker_image();
    PeerScript &script = options.script;
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        const bool has_value = i + 1 < argc;
        const bool has_two = i + 2 < argc;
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
        else if (option == L"--raw-copy") options.raw_copy = true;
        else if (option == L"--run-mutex" && has_value) {
            options.run_mutex = argv[++i];
            if (options.run_mutex != L"held" && options.run_mutex != L"abandoned") return false;
        }
        else if (option == L"--staging-namespace" && has_value) {
            options.staging_namespace = argv[++i];
            if (options.staging_namespace != L"made" && options.staging_namespace != L"shut") return false;
        }
        else if (option == L"--pipe-buffer" && has_value) options.pipe_buffer_bytes = number(argv[++i]);
        else if (option == L"--inbound-buffer" && has_value) options.inbound_buffer_bytes = number(argv[++i]);
        else if (option == L"--enable-debug-privilege") options.enable_debug_privilege = true;
        else if (option == L"--squat-staging-claim") options.squat_staging_claim = true;
        else if (option == L"--never-read") script.read_status = false;
        else if (option == L"--after-running-when" && has_value) script.after_running_when = argv[++i];
        else if (option == L"--time-limit" && has_value) script.time_limit_ms = number(argv[++i]);
        else if (option == L"--write" && has_value) {
            options.raw = narrow(argv[++i]);
            options.raw_given = true;
        } else if (option == L"--write-hex" && has_value) {
            options.raw = unhex(argv[++i]);
            options.raw_given = true;
        } else if ((option == L"--config" || option == L"--geoip" || option == L"--geosite") &&
                   has_value) {
            std::string &payload = option == L"--config"  ? options.config
                                   : option == L"--geoip" ? options.geoip
                                                          : options.geosite;
            if (!read_whole_file(argv[++i], payload)) return false;
            options.payload_given = true;
        } else if (option == L"--magic-hex" && has_value) {
            options.magic = unhex(argv[++i]);
            options.magic_given = true;
        } else if (option == L"--header-hex" && has_value) {
            options.header = unhex(argv[++i]);
            options.header_given = true;
        } else if (option == L"--extra-hex" && has_value) options.extra = unhex(argv[++i]);
        else if (option == L"--piece-bytes" && has_value) script.piece_bytes = number(argv[++i]);
        else if (option == L"--one-stream") script.one_stream = true;
        else if (option == L"--silent-after-ms" && has_value)
            script.silent_after_connect_ms = static_cast<long>(number(argv[++i]));
        else if (option == L"--gap-ms" && has_value) script.gap_ms = number(argv[++i]);
        else if (option == L"--break-at" && has_two) {
            script.break_at = number(argv[++i]);
            if (!parse_end(argv[++i], script.break_with)) return false;
        } else if (option == L"--hook-at" && has_value) script.hook_at = number(argv[++i]);
        else if (option == L"--hook-wait-for" && has_value) script.hook_wait_for = argv[++i];
        else if (option == L"--hook-delete" && has_value) script.hook_delete = argv[++i];
        else if (option == L"--late-byte-ms" && has_value)
            script.late_ms = static_cast<long>(number(argv[++i]));
        else if (option == L"--late-end-ms" && has_two) {
            script.late_ms = static_cast<long>(number(argv[++i]));
            if (!parse_end(argv[++i], script.late_end)) return false;
        }
        else if (option == L"--late-from-core-record" && has_value)
            script.late_from_text = narrow(argv[++i]);
        else if (option == L"--status-time-limit" && has_value)
            script.status_time_limit_ms = number(argv[++i]);
        else if (option == L"--after-running" && has_value) {
            if (!parse_end(argv[++i], script.after_running)) return false;
        } else if (option == L"--after-running-ms" && has_value)
            script.after_running_ms = number(argv[++i]);
        else return false;
    }
    if (options.raw_given) {
        script.request.magic = options.raw;
    } else if (options.payload_given || options.magic_given || options.header_given) {
        script.request = make_tunnel_request(options.config, options.geoip, options.geosite);
        if (options.magic_given) script.request.magic = options.magic;
        if (options.header_given) script.request.header = options.header;
    }
    script.request.extra = options.extra;
    if (!script.late_from_text.empty()) {
        const std::size_t folder_end = options.worker.find_last_of(L'\\');
        if (folder_end == std::wstring::npos) return false;
        script.late_from_file = options.worker.substr(0, folder_end + 1) + L"qorlcore-record.txt";
    }
    return true;
}

int fail(const char *what) {
    std::printf("error=%s (%lu)\n", what, GetLastError());
    return 1;
}

// The pipe is made by a helper, which is then the pipe's server process and
// the process the worker is told to trust; the server end lives on here, so
// the helper can exit while the pipe stays open.
bool take_pipe_of_helper(const std::string &key, DWORD buffer_bytes, ParentPipe &pipe,
                         HelperProcess &helper) {
    std::wstring arguments = L"--make-pipe " + std::wstring(key.begin(), key.end()) + L" " +
                             std::to_wstring(buffer_bytes);
    std::string line;
    if (!start_helper(arguments, helper) || !read_helper_line(helper, line)) return false;
    const HANDLE remote = reinterpret_cast<HANDLE>(
        static_cast<ULONG_PTR>(std::strtoull(line.c_str(), nullptr, 10)));
    HANDLE server = nullptr;
    if (!DuplicateHandle(helper.process, remote, GetCurrentProcess(), &server, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return false;
    return adopt_parent_pipe(server, pipe);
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

void report(const WorkerRun &run, const PeerTimeline &timeline) {
    if (run.exited) std::printf("worker_exit=%lu\n", run.exit_code);
    else std::printf("worker_exit=timeout\n");
    std::printf("client_connected=%d\n", timeline.connected_ms >= 0 ? 1 : 0);
    std::printf("received=%s\n", hex(timeline.received).c_str());
    std::printf("worker_output=%s\n", hex(run.output_bytes).c_str());
    const struct {
        const char *name;
        double value;
    } times[] = {{"connected_ms", timeline.connected_ms},
                 {"request_written_ms", timeline.request_written_ms},
                 {"status_ms", timeline.status_ms},
                 {"late_ms", timeline.late_ms},
                 {"ended_ms", timeline.ended_ms},
                 {"worker_closed_ms", timeline.worker_closed_ms},
                 {"worker_exit_ms", timeline.worker_exit_ms}};
    for (const auto &time : times) std::printf("%s=%.1f\n", time.name, time.value);
    std::printf("written=%llu\n", static_cast<unsigned long long>(timeline.written));
    std::printf("write_failed=%d\n", timeline.write_failed ? 1 : 0);
    std::printf("status_timed_out=%d\n", timeline.status_timed_out ? 1 : 0);
    std::printf("hook_seen=%d\n", timeline.hook_seen ? 1 : 0);
    std::printf("ended=%s\n", peer_end_name(timeline.ended));
    std::printf("worker_main_thread=%lu\n", run.main_thread_id);
    std::printf("worker_start_us=%llu\n", timeline.worker_start_us);
    std::printf("request_start_us=%llu\n", timeline.request_start_us);
    std::printf("probe=%d\n", run.exit_view.seen ? 1 : 0);
    if (!run.exit_view.seen) return;
    std::printf("cwd=%s\n", narrow(run.exit_view.current_dir).c_str());
    for (const std::wstring &entry : run.exit_view.environment)
        std::printf("env=%s\n", narrow(entry).c_str());
}

// The worker is started with a copy of this token, the privilege enabled.
bool enable_debug_privilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    const bool enabled =
        LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid) &&
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
        GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return enabled;
}

// The run mutex as another worker would leave it: held, or abandoned by a
// worker that was ended. abandoned_mutex keeps an abandoned one in existence.
bool prepare_run_mutex(const std::wstring &state, HelperProcess &holder, HANDLE &abandoned_mutex) {
    if (state.empty()) return true;
    std::string line;
    if (!start_helper(L"--hold-run-mutex", holder) || !read_helper_line(holder, line) || line != "held")
        return false;
    if (state == L"held") return true;
    abandoned_mutex = OpenMutexW(SYNCHRONIZE, FALSE, qorl::RUN_MUTEX_NAME);
    return abandoned_mutex != nullptr && stop_helper(holder);
}

// The workers' namespace, made before the worker starts; held by this
// program, so it lives for the run.
bool prepare_staging_namespace(const ParentOptions &options, HANDLE &staging_namespace) {
    if (options.staging_namespace.empty() && options.run_mutex.empty()) return true;
    if (options.staging_namespace != L"shut") return qorl::open_staging_namespace(staging_namespace);
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD administrators_size = sizeof administrators;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &administrators_size) ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;SY)", SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    staging_namespace = qorl::create_private_namespace(qorl::STAGING_NAMESPACE_ALIAS, administrators, &attributes);
    LocalFree(descriptor);
    return staging_namespace != nullptr;
}

int run_parent(const ParentOptions &options) {
    ParentPipe pipe;
    HelperProcess helper;
    HelperProcess mutex_holder;
    HANDLE abandoned_mutex = nullptr;
    HANDLE staging_namespace = nullptr;
    if (!prepare_staging_namespace(options, staging_namespace)) return fail("staging namespace");
    if (!prepare_run_mutex(options.run_mutex, mutex_holder, abandoned_mutex)) return fail("run mutex");
    HANDLE occupant = INVALID_HANDLE_VALUE;
    DWORD named_process = GetCurrentProcessId();
    const PeerScript &script = options.script;
    const bool named_helper = options.parent_exited || script.break_with == PeerEnd::EXIT ||
                              script.after_running == PeerEnd::EXIT ||
                              (script.late_ms >= 0 && script.late_end == PeerEnd::EXIT);

    if (named_helper) {
        if (!take_pipe_of_helper(options.key, options.pipe_buffer_bytes, pipe, helper))
            return fail("pipe of helper");
        named_process = helper.id;
        if (options.parent_exited && !stop_helper(helper)) return fail("helper exit");
    } else if (!options.no_pipe &&
               !create_parent_pipe(options.key, options.pipe_buffer_bytes, pipe, options.inbound_buffer_bytes)) {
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
    if (options.enable_debug_privilege && !enable_debug_privilege()) return fail("debug privilege");
    HANDLE squatter = nullptr;
    if (options.squat_staging_claim) {
        const std::wstring key(options.key.begin(), options.key.end());
        squatter = CreateEventW(nullptr, TRUE, FALSE, (L"Global\\qorl-geo-" + key).c_str());
        if (squatter == nullptr) return fail("squat staging claim");
    }
    WorkerRun run;
    if (options.raw_copy) {
        // A plain reader in the worker's place, answering 'R' once it has it all.
        const std::wstring key(options.key.begin(), options.key.end());
        if (!start_program(L"\"" + own_image() + L"\" --copy-from-pipe " + key + L" " +
                               std::to_wstring(request_size(script.request)),
                           false, false, run))
            return fail("start reader");
    } else if (!start_worker(options.worker, argument, options.unelevated, options.probe, run)) {
        return fail("start worker");
    }

    // The occupant's own connection is not the worker's.
    const bool watch_pipe = occupant == INVALID_HANDLE_VALUE && pipe.server != INVALID_HANDLE_VALUE;
    PeerTimeline timeline;
    run_peer(script, run, pipe, helper.process && named_helper ? &helper : nullptr, watch_pipe, timeline);
    report(run, timeline);

    end_worker(run);
    if (occupant != INVALID_HANDLE_VALUE) CloseHandle(occupant);
    close_parent_pipe(pipe);
    close_helper(helper);
    close_helper(mutex_holder);
    if (abandoned_mutex) CloseHandle(abandoned_mutex);
    if (squatter) CloseHandle(squatter);
    qorl::close_staging_namespace(staging_namespace);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"--hold") == 0) return hold_until_input_closes();
    if (argc == 2 && std::wcscmp(argv[1], L"--hold-run-mutex") == 0) return hold_run_mutex();
    if (argc == 4 && std::wcscmp(argv[1], L"--make-pipe") == 0)
        return make_pipe_and_hold(narrow(argv[2]), number(argv[3]));
    if (argc == 5 && std::wcscmp(argv[1], L"--hold-event") == 0) return hold_event_until(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::wcscmp(argv[1], L"--copy-from-pipe") == 0)
        return copy_from_pipe(narrow(argv[2]), std::wcstoull(argv[3], nullptr, 10));
    ParentOptions options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr, "qorl test parent: unknown option or unreadable file\n");
        return 2;
    }
    return run_parent(options);
}
