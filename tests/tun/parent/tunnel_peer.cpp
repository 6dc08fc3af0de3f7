#include "tunnel_peer.h"

#include <algorithm>
#include <vector>

namespace qorl_test {

namespace {

// A write larger than the pipe's buffer completes only as the worker reads
// it (on Windows, and under Wine too); the request as a whole has 20 s.
constexpr DWORD WRITE_TIME_LIMIT_MS = 30000;
constexpr DWORD HOOK_TIME_LIMIT_MS = 15000;
constexpr char STOP_BYTE = 'x';

struct PeerState {
    const PeerScript &script;
    WorkerRun &run;
    ParentPipe &pipe;
    HelperProcess *named_helper;
    bool watch_pipe;
    PeerTimeline &timeline;
    unsigned long long start_us;
    bool pipe_open;
};

double elapsed_ms(const PeerState &state) {
    return static_cast<double>(performance_counter_us() - state.start_us) / 1000.0;
}

bool worker_gone(const PeerState &state) { return state.run.exited; }

bool out_of_time(const PeerState &state) { return elapsed_ms(state) >= state.script.time_limit_ms; }

// Lets the worker make progress and takes what it wrote.
void pump(PeerState &state, DWORD wait_ms) {
    const bool was_running = !state.run.exited;
    watch_worker(state.run, wait_ms);
    if (was_running && state.run.exited) state.timeline.worker_exit_ms = elapsed_ms(state);
    if (!state.watch_pipe || !state.pipe_open || !worker_has_connected(state.pipe)) return;
    if (state.timeline.connected_ms < 0) state.timeline.connected_ms = elapsed_ms(state);
    if (!state.script.read_status) return;
    const bool open = read_from_worker(state.pipe, state.timeline.received);
    if (!state.timeline.received.empty() && state.timeline.status_ms < 0)
        state.timeline.status_ms = elapsed_ms(state);
    if (!open && state.timeline.worker_closed_ms < 0) state.timeline.worker_closed_ms = elapsed_ms(state);
}

void pause(PeerState &state, DWORD ms) {
    const double until = elapsed_ms(state) + ms;
    while (elapsed_ms(state) < until && !out_of_time(state)) pump(state, 1);
}

void end_run(PeerState &state, PeerEnd how) {
    state.timeline.ended = how;
    state.timeline.ended_ms = elapsed_ms(state);
    switch (how) {
    case PeerEnd::CLOSE_PIPE:
        close_parent_pipe(state.pipe);
        state.pipe_open = false;
        break;
    case PeerEnd::EXIT:
        // The named process exits; the pipe lives on here, silent.
        if (state.named_helper) stop_helper(*state.named_helper);
        break;
    case PeerEnd::WRITE_BYTE:
        write_to_worker(state.pipe, std::string(1, STOP_BYTE), WRITE_TIME_LIMIT_MS);
        break;
    case PeerEnd::KILL:
        TerminateProcess(state.run.process, 1);
        break;
    case PeerEnd::NONE:
        break;
    }
}

void run_hook(PeerState &state) {
    const PeerScript &script = state.script;
    const double until = elapsed_ms(state) + HOOK_TIME_LIMIT_MS;
    while (GetFileAttributesW(script.hook_wait_for.c_str()) == INVALID_FILE_ATTRIBUTES &&
           elapsed_ms(state) < until && !worker_gone(state))
        pump(state, 1);
    state.timeline.hook_seen = GetFileAttributesW(script.hook_wait_for.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!script.hook_delete.empty()) DeleteFileW(script.hook_delete.c_str());
}

// The next write: up to the end of the part, the piece size, and the next
// offset where something else happens.
std::size_t next_write_size(const PeerScript &script, std::size_t offset, std::size_t part_left) {
    std::size_t size = part_left;
    if (script.piece_bytes > 0) size = std::min(size, script.piece_bytes);
    for (std::size_t event : {script.hook_at, script.break_at})
        if (event != NO_OFFSET && event > offset) size = std::min(size, event - offset);
    return size;
}

// False when the request was broken off or could not be written.
bool write_request(PeerState &state) {
    const PeerScript &script = state.script;
    PeerTimeline &timeline = state.timeline;
    std::vector<std::string> stream;
    if (script.one_stream) {
        stream.emplace_back();
        for (const std::string *part : request_parts(script.request)) stream.back() += *part;
    } else {
        for (const std::string *part : request_parts(script.request)) stream.push_back(*part);
    }
    timeline.request_start_us = performance_counter_us();
    std::size_t offset = 0;
    bool first_write = true;
    for (const std::string &segment : stream) {
        for (std::size_t done = 0; done < segment.size();) {
            if (offset == script.hook_at) run_hook(state);
            if (offset == script.break_at) {
                end_run(state, script.break_with);
                return false;
            }
            if (!first_write && script.gap_ms > 0) pause(state, script.gap_ms);
            first_write = false;
            if (script.silent_after_connect_ms >= 0 &&
                elapsed_ms(state) >= timeline.connected_ms + static_cast<double>(script.silent_after_connect_ms))
                return false;
            const std::size_t size = next_write_size(script, offset, segment.size() - done);
            if (!write_to_worker(state.pipe, segment.substr(done, size), WRITE_TIME_LIMIT_MS)) {
                timeline.write_failed = true;
                return false;
            }
            done += size;
            offset += size;
            timeline.written = offset;
            pump(state, 0);
        }
    }
    if (offset == script.hook_at) run_hook(state);
    if (offset == script.break_at) {
        end_run(state, script.break_with);
        return false;
    }
    timeline.request_written_ms = elapsed_ms(state);
    return true;
}

// Whether the file holds the text; a file not there yet, or held open
// without read sharing, holds nothing.
bool file_holds(const std::wstring &path, const std::string &text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string content;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) content.append(chunk, got);
    CloseHandle(file);
    return content.find(text) != std::string::npos;
}

void await_worker(PeerState &state, bool request_written) {
    const PeerScript &script = state.script;
    PeerTimeline &timeline = state.timeline;
    bool late_due = request_written && script.late_ms >= 0;
    double late_from_ms = script.late_from_file.empty() ? timeline.request_written_ms : -1;
    double late_polled_ms = -1;
    bool ending_due = true;
    while (!worker_gone(state) && !out_of_time(state)) {
        pump(state, 1);
        const double now = elapsed_ms(state);
        if (late_due && late_from_ms < 0 && now >= late_polled_ms + 10) {
            late_polled_ms = now;
            if (file_holds(script.late_from_file, script.late_from_text)) late_from_ms = now;
        }
        if (late_due && late_from_ms >= 0 && now >= late_from_ms + static_cast<double>(script.late_ms)) {
            late_due = false;
            timeline.late_ms = now;
            if (script.late_end == PeerEnd::WRITE_BYTE) {
                if (state.pipe_open) write_to_worker(state.pipe, std::string(1, STOP_BYTE), WRITE_TIME_LIMIT_MS);
            } else {
                end_run(state, script.late_end);
                ending_due = false;
            }
        }
        if (!request_written || !ending_due) continue;
        if (timeline.status_ms < 0) {
            if (now >= timeline.request_written_ms + script.status_time_limit_ms) {
                timeline.status_timed_out = true;
                end_run(state, PeerEnd::CLOSE_PIPE);
                ending_due = false;
            }
        } else if (timeline.received[0] == STATUS_RUNNING &&
                   now >= timeline.status_ms + script.after_running_ms &&
                   (script.after_running_when.empty() ||
                    GetFileAttributesW(script.after_running_when.c_str()) != INVALID_FILE_ATTRIBUTES)) {
            if (script.after_running != PeerEnd::NONE) end_run(state, script.after_running);
            ending_due = false;
        }
    }
    if (state.watch_pipe && state.pipe_open && script.read_status && worker_has_connected(state.pipe))
        read_from_worker(state.pipe, timeline.received);
}

}  // namespace

unsigned long long performance_counter_us() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    const auto ticks = static_cast<unsigned long long>(counter.QuadPart);
    const auto per_second = static_cast<unsigned long long>(frequency.QuadPart);
    return ticks / per_second * 1000000ULL + ticks % per_second * 1000000ULL / per_second;
}

void run_peer(const PeerScript &script, WorkerRun &run, ParentPipe &pipe, HelperProcess *named_helper,
              bool watch_pipe, PeerTimeline &timeline) {
    PeerState state{script, run, pipe, named_helper, watch_pipe, timeline, performance_counter_us(), true};
    timeline.worker_start_us = state.start_us;
    while (!worker_gone(state) && !out_of_time(state) &&
           !(watch_pipe && worker_has_connected(pipe)))
        pump(state, 1);
    bool written = false;
    if (watch_pipe && worker_has_connected(pipe) && !worker_gone(state) && request_size(script.request) > 0)
        written = write_request(state);
    await_worker(state, written);
}

const char *peer_end_name(PeerEnd end) {
    switch (end) {
    case PeerEnd::CLOSE_PIPE: return "close";
    case PeerEnd::EXIT: return "exit";
    case PeerEnd::WRITE_BYTE: return "write";
    case PeerEnd::KILL: return "kill";
    case PeerEnd::NONE: break;
    }
    return "none";
}

}  // namespace qorl_test
