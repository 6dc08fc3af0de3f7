#include "tun/tun_worker.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/policy.h"
#include "core/core_api.h"
#include "main/worker_protocol.h"
#include "tun/connection_setup.h"
#include "tun/console_stop.h"
#include "tun/geo_staging.h"
#include "tun/pipe_protocol.h"
#include "tun/run_mutex.h"
#include "tun/run_supervision.h"
#include "tun/staging_claim.h"
#include "tun/staging_namespace.h"
#include "tun/stop_flag.h"
#include "tun/tunnel_context.h"

namespace qorl {

namespace {

// What one run holds beside the context, released by its clean-up.
struct TunnelRun {
    char status;                  // the status byte, if one is due
    int exit_status;
    char *config;                 // config_length bytes and a zero byte
    std::uint32_t config_length;
    char *assets_path;            // UTF-8, until the run ends
    HANDLE staging_namespace;     // null, or from after the elevation check to the end
    RunMutex run_mutex;           // in the namespace, likewise
    HANDLE staging_claim;         // null, or held until the staging directory is gone
};

// The configuration may carry credentials: wiped as soon as the starts are
// over, and again before it goes back to the heap.
void wipe_config(TunnelRun &run) {
    if (run.config) SecureZeroMemory(run.config, run.config_length);
}

bool read_config(const TunnelContext &context, const TunnelHeader &header, TunnelRun &run,
                 ULONGLONG deadline) {
    run.config = static_cast<char *>(std::malloc(std::size_t{header.config_length} + 1));
    if (!run.config) return false;
    run.config_length = header.config_length;
    if (!read_pipe_exact(context, run.config, run.config_length, deadline)) return false;
    if (std::memchr(run.config, 0, run.config_length)) return false;
    run.config[run.config_length] = '\0';
    return true;
}

// The staging directory when geo files were sent, else the install
// directory, in UTF-8; ill-formed UTF-16 fails instead of being replaced.
bool convert_assets_path(const TunnelContext &context, TunnelRun &run) {
    const wchar_t *path = context.staging_dir[0] != L'\0' ? context.staging_dir : context.install_dir;
    int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    run.assets_path = static_cast<char *>(std::malloc(static_cast<std::size_t>(size)));
    if (!run.assets_path) return false;
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, run.assets_path, size, nullptr,
                            nullptr) != size) {
        std::free(run.assets_path);
        run.assets_path = nullptr;
        return false;
    }
    return true;
}

bool bind_core() {
    if (!load_core_library() || !resolve_core_exports()) return false;
    char *version = verify_core_build();
    if (!version) return false;
    core_api.free_string(version);
    return true;
}

// Everything from the connection to the final stop; the first failure
// returns with the status byte and exit status that hold at that point.
void drive_tunnel_run(TunnelContext &context, TunnelRun &run, const char *argument) {
    if (!open_tunnel(context, argument)) return;
    const ULONGLONG deadline = GetTickCount64() + REQUEST_DEADLINE_MS;

    TunnelHeader header = {};
    if (!read_tunnel_header(context, header, deadline)) return;
    if (!read_config(context, header, run, deadline)) return;
    if (!validate_config(run.config, run.config_length)) {
        run.status = WORKER_STATUS_CONFIG_REJECTED;
        return;
    }
    // One sweep at a time; the claims keep it off the directories of live runs.
    if (run.run_mutex.held) remove_stale_staging_directories(context);
    // Claimed before the directory exists, so no sweep ever sees it unclaimed.
    // Without the namespace no claim would keep another worker's sweep off
    // the directory, so such a run stages nothing.
    if (header.geoip_length != 0 || header.geosite_length != 0) {
        if (run.staging_namespace == nullptr || !claim_staging_key(context.instance_key, run.staging_claim))
            return;
    }
    if (!stage_geo_assets(context, header.geoip_length, header.geosite_length, deadline)) return;
    // The request must have been the whole stream, and the parent still
    // there; a console event while geo files were copied ends the run too.
    if (!pipe_is_quiet(context) || stop_requested()) return;

    run.exit_status = EX_UNAVAILABLE;
    context.stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!context.stop_event) return;
    context.watchdog_thread = CreateThread(nullptr, 0, watch_parent, &context, 0, nullptr);
    if (!context.watchdog_thread) return;
    if (!bind_core()) return;
    if (!convert_assets_path(context, run)) return;
    core_api.set_assets_path(run.assets_path);

    run.exit_status = EX_SOFTWARE;
    bool started_core_abandoned = false;
    run.status = start_core_with_retry(run.config, context, started_core_abandoned);
    // The start attempts are over: the text goes before anything else
    // reaches the core, the stop of a start given up included.
    wipe_config(run);
    if (started_core_abandoned) stop_core();
    if (run.status != WORKER_STATUS_RUNNING) return;

    DWORD written = 0;
    if (WriteFile(context.pipe, &WORKER_STATUS_RUNNING, 1, &written, nullptr) && written == 1)
        run_core_until_stop_requested();
    run.exit_status = stop_core();
}

// The clean-up of every run, in this order: the failure status if one is
// due, the buffers, the watchdog (released, joined) before the handles it
// reads, the staged files and then their claim, and last the run mutex and
// the namespace that holds both.
void finish_tunnel_run(TunnelContext &context, TunnelRun &run) {
    send_final_status(context, run.status);
    if (run.config) {
        wipe_config(run);
        std::free(run.config);
    }
    std::free(run.assets_path);
    if (context.stop_event != nullptr) SetEvent(context.stop_event);
    if (context.watchdog_thread != nullptr) {
        WaitForSingleObject(context.watchdog_thread, INFINITE);
        CloseHandle(context.watchdog_thread);
    }
    if (context.stop_event != nullptr) CloseHandle(context.stop_event);
    if (context.pipe != INVALID_HANDLE_VALUE) CloseHandle(context.pipe);
    if (context.parent_process != nullptr) CloseHandle(context.parent_process);
    remove_staged_assets(context);
    if (run.staging_claim != nullptr) CloseHandle(run.staging_claim);
    release_run_mutex(run.run_mutex);
    close_staging_namespace(run.staging_namespace);
}

}  // namespace

int run_tun_worker(const char *argument) {
    TunnelContext context;
    prepare_tunnel_context(context);
    TunnelRun run = {WORKER_STATUS_FAILED, EX_DATAERR, nullptr, 0, nullptr, nullptr, {nullptr, false}, nullptr};
    // An unelevated start opens nothing at all, not even a handler or a mutex.
    if (!worker_is_elevated()) return run.exit_status;
    stop_on_console_events();
    // Without the namespace the run sweeps nothing and stages nothing.
    if (open_staging_namespace(run.staging_namespace)) acquire_run_mutex(run.run_mutex);
    drive_tunnel_run(context, run, argument);
    finish_tunnel_run(context, run);
    // Final before a console handler may end the process with it.
    report_cleanup_done(run.exit_status);
    return run.exit_status;
}

}  // namespace qorl
