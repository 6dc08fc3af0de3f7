// One tunnel run from the application's side, the way the worker requires
// its peer to behave, with the departures the tests need to show how the
// worker copes with a peer that does not.
//
// What the application must do, in order:
//  1. Create the pipe (parent_pipe.h) and start listening on it, then start
//     the worker elevated with "--worker-win-tun-v1 PID:KEY", where PID is
//     the application's own process identifier (worker_run.h).
//  2. Once the worker has connected, write the whole request (tunnel_request.h)
//     within 20 seconds of the connection, and nothing after it. Pieces of
//     any size and pace are read correctly; each part in one write is the
//     fastest (see DEFAULT_PIPE_BUFFER_BYTES).
//  3. Read one status byte, with a time limit: the worker may retry the
//     core's start for up to 4.5 s of delays plus four starts and three
//     stops, so allow some 30 s. 'R' means the tunnel is up; any other byte,
//     or the pipe closing with no byte, means the run failed, and the
//     worker's exit status tells more.
//  4. While the tunnel should run, keep the pipe open and write nothing:
//     every byte counts as a request to stop.
//  5. End the run by closing the pipe, by exiting, or by writing one byte.
//     The worker stops the core within a 100 ms poll, and exits 0 for a
//     clean stop or 70 for a stop that failed. If the stop takes longer than
//     12 s, the worker ends itself with 70 and may leave its staging
//     directory behind, for the next run to remove.
#pragma once

#include <windows.h>

#include <string>

#include "helper_process.h"
#include "parent_pipe.h"
#include "tunnel_request.h"
#include "worker_run.h"

namespace qorl_test {

// KILL: the worker is ended from outside (TerminateProcess, as taskkill /f).
enum class PeerEnd { NONE, CLOSE_PIPE, EXIT, WRITE_BYTE, KILL };

inline constexpr std::size_t NO_OFFSET = static_cast<std::size_t>(-1);

struct PeerScript {
    TunnelRequest request;
    std::size_t piece_bytes = 0;            // at most this much per write; 0: one write per part
    // The request as one stream: writes are cut by piece_bytes alone, so by
    // default the whole request, extra bytes included, is one write and
    // arrives at once.
    bool one_stream = false;
    DWORD gap_ms = 0;                       // pause between two writes
    // No write begins this long after the worker connected; the rest of the
    // request is never sent. -1: no such limit.
    long silent_after_connect_ms = -1;
    // When this many bytes of the request are written, the run ends this way
    // (CLOSE_PIPE or EXIT), with the rest never sent.
    std::size_t break_at = NO_OFFSET;
    PeerEnd break_with = PeerEnd::NONE;
    // Before byte hook_at of the request is written: wait until the path
    // hook_wait_for exists, then delete the file hook_delete.
    std::size_t hook_at = NO_OFFSET;
    std::wstring hook_wait_for;
    std::wstring hook_delete;
    // This long after the request, whatever has come back, end the run this
    // way: a byte during the start retries, a pipe closed during a start.
    long late_ms = -1;
    PeerEnd late_end = PeerEnd::WRITE_BYTE;
    // When set, late_ms counts from the moment the file late_from_file
    // holds late_from_text (a call the stand-in core has recorded), so
    // that the late end meets the worker in a given phase however slowly
    // it got there.
    std::wstring late_from_file;
    std::string late_from_text;
    DWORD status_time_limit_ms = 30000;     // from the end of the request
    PeerEnd after_running = PeerEnd::CLOSE_PIPE;   // how the run ends after 'R'
    DWORD after_running_ms = 0;             // and how long after 'R'
    // When set, the end after 'R' waits also until this path exists: a
    // test on the Linux side orders several runs by making it.
    std::wstring after_running_when;
    // False: nothing the worker writes is ever read, not even its status
    // byte (a peer that breaks the contract; with an inbound buffer of 0 the
    // worker's write then waits for a reader).
    bool read_status = true;
    DWORD time_limit_ms = 20000;            // for the whole run; then the worker is ended
};

// What happened, in milliseconds since the worker was started; -1: never.
struct PeerTimeline {
    std::string received;                   // every byte the worker wrote
    double connected_ms = -1;
    double request_written_ms = -1;
    double status_ms = -1;                  // the first byte from the worker
    double late_ms = -1;
    double ended_ms = -1;                   // when the parent ended the run
    double worker_closed_ms = -1;           // the worker's end of the pipe closed
    double worker_exit_ms = -1;
    std::size_t written = 0;                // request bytes written
    bool write_failed = false;
    bool status_timed_out = false;
    bool hook_seen = false;                 // the hook's path appeared
    PeerEnd ended = PeerEnd::NONE;
    unsigned long long worker_start_us = 0;     // performance counter, microseconds
    unsigned long long request_start_us = 0;
};

// The performance counter in microseconds; system-wide, so comparable with
// what the stand-in core records inside the worker.
unsigned long long performance_counter_us();

// Steps 2 to 5 for a worker just started on this pipe. named_helper is the
// process named on the worker's command line when it is not this one (it
// must be, for PeerEnd::EXIT); watch_pipe is false when the pipe's client
// is not the worker.
void run_peer(const PeerScript &script, WorkerRun &run, ParentPipe &pipe, HelperProcess *named_helper,
              bool watch_pipe, PeerTimeline &timeline);

const char *peer_end_name(PeerEnd end);

}  // namespace qorl_test
