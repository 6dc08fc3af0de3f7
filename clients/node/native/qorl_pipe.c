// qorl-pipe.node: the server end of the tunnel pipe for qorl-tunnel, made as
// the worker needs it and libuv cannot: one instance, local clients only,
// a protected DACL for SYSTEM, Administrators and this process's own user,
// and no byte read or written before the JavaScript side has judged the
// client's process ID.
//
// Each pipe has one thread of its own that waits for the client, waits for
// the verdict, then writes the queued buffers and reads, all overlapped; it
// reports to JavaScript through one thread-safe function as
// onEvent(kind, value): 'client' (process ID), 'no-client' (no client has
// connected: the answer to probe(), or the wait for one failed), 'data'
// (Buffer), 'written' (Win32 error, 0 for success, in queue order) and 'end'
// (the Win32 error that ended reading). It closes the pipe itself when told
// to stop, after dropping a client, or when the client could not be awaited.
//
// The worker's process is held open from expect(pid) until the verdict, so
// the ID the client is compared with names that process alone.
//
// An environment that ends (a worker thread's terminate(), Electron's quit)
// stops each open pipe from a clean-up hook, and the finalizers stop the
// thread themselves before they wait for it: they may run in any order, and
// the thread must be gone before the events function is freed.
//
// Every napi_* function is resolved at load time from the host executable
// (node.exe, or Electron's, which has another name), so the module imports
// nothing from a host by name and loads in both without a rebuild.
#define NAPI_VERSION 8
#define NAPI_EXTERN
#include <node_api.h>

#include <windows.h>

#include "pipe_security.h"

// The request of 83 MiB at most crosses in a few buffer-fulls; the worker
// writes one byte.
#define OUTBOUND_BUFFER_BYTES (1024 * 1024)
#define INBOUND_BUFFER_BYTES 4096
#define READ_CHUNK_BYTES 64
// "\\.\pipe\qorl-tun-" and 32 key characters, with room to spare.
#define PIPE_NAME_CAPACITY 128


#define NODE_API_FUNCTIONS(X)                                                                     \
    X(napi_call_function) X(napi_call_threadsafe_function) X(napi_create_buffer_copy)             \
    X(napi_create_error) X(napi_create_external) X(napi_create_function) X(napi_create_object)    \
    X(napi_create_reference) X(napi_create_string_utf8) X(napi_create_threadsafe_function)        \
    X(napi_create_uint32) X(napi_delete_reference) X(napi_get_boolean) X(napi_get_buffer_info)    \
    X(napi_get_cb_info) X(napi_get_undefined) X(napi_get_value_bool) X(napi_get_value_external)   \
    X(napi_get_value_string_utf16) X(napi_get_value_uint32) X(napi_is_buffer)                     \
    X(napi_release_threadsafe_function) X(napi_set_named_property) X(napi_throw)                  \
    X(napi_add_env_cleanup_hook) X(napi_remove_env_cleanup_hook)

#define DECLARE_POINTER(name) __typeof__(name) *name;
static struct {
    NODE_API_FUNCTIONS(DECLARE_POINTER)
} node;

static int resolve_node_api(void) {
    HMODULE host = GetModuleHandleW(NULL);
    if (host == NULL) return 0;
#define RESOLVE(name)                                                       \
    node.name = (__typeof__(name) *)(void (*)(void))GetProcAddress(host, #name); \
    if (node.name == NULL) return 0;
    NODE_API_FUNCTIONS(RESOLVE)
#undef RESOLVE
    return 1;
}

enum { VERDICT_NONE, VERDICT_ACCEPT, VERDICT_DROP };
enum { EVENT_CLIENT, EVENT_NO_CLIENT, EVENT_DATA, EVENT_WRITTEN, EVENT_END };

typedef struct PendingWrite {
    struct PendingWrite *next;
    const char *bytes;
    DWORD length;
    napi_ref buffer;   // keeps the bytes alive; made and deleted on the main thread
} PendingWrite;

typedef struct {
    HANDLE pipe;            // owned by the pipe thread once it runs
    HANDLE thread;
    HANDLE stop_event;      // manual reset: close() was called
    HANDLE command_event;   // auto reset: a verdict or a write was queued
    HANDLE read_done;       // manual reset: the connect, then each read
    HANDLE write_done;      // manual reset
    napi_threadsafe_function events;
    CRITICAL_SECTION lock;  // guards the three fields below
    int verdict;
    int writes_open;        // 0 once the thread no longer takes writes
    PendingWrite *queue_head;
    PendingWrite *queue_tail;
    int thread_done;        // main thread only: the events function is gone
    int owners;             // main thread only: the external and the thread
    int hook_added;         // main thread only: the environment's clean-up hook
    HANDLE worker_process;  // main thread only: from expect() to the verdict
    DWORD client_pid;       // main thread only: from the client event
    int events_closing;     // pipe thread only: the events function is closing
} Pipe;

typedef struct {
    int kind;
    DWORD value;
    PendingWrite *write;
    DWORD length;
    char bytes[];
} Event;

static void *allocate(SIZE_T bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }
static void release(void *block) { if (block != NULL) HeapFree(GetProcessHeap(), 0, block); }

// ---- pipe thread -----------------------------------------------------------

// An event that cannot be delivered gives its write's block back; the
// buffer's reference then lives until the environment ends. Once the events
// function is closing (the environment ends) it must not be used again, not
// even to release it.
static void post(Pipe *pipe, int kind, DWORD value, PendingWrite *write, const char *bytes, DWORD length) {
    Event *event = pipe->events_closing ? NULL : allocate(sizeof *event + length);
    if (event == NULL) {
        release(write);
        return;
    }
    event->kind = kind;
    event->value = value;
    event->write = write;
    event->length = length;
    if (length > 0) CopyMemory(event->bytes, bytes, length);
    const napi_status status = node.napi_call_threadsafe_function(pipe->events, event, napi_tsfn_blocking);
    if (status == napi_ok) return;
    if (status == napi_closing) pipe->events_closing = 1;
    release(write);
    release(event);
}

// Waits for the connect or the stop event; on stop the connect is cancelled
// and awaited, so its OVERLAPPED may go out of scope. Until a client has
// come, command_event is only ever a probe: the worker has exited, did it
// connect first? The answer goes through the same queue as the client
// event, so a client that connected before the probe is always reported
// before any "no".
static BOOL await_connect(Pipe *pipe, OVERLAPPED *connect) {
    HANDLE waits[3] = {pipe->stop_event, connect->hEvent, pipe->command_event};
    DWORD woken;
    DWORD bytes = 0;
    while ((woken = WaitForMultipleObjects(3, waits, FALSE, INFINITE)) == WAIT_OBJECT_0 + 2)
        if (WaitForSingleObject(connect->hEvent, 0) != WAIT_OBJECT_0) post(pipe, EVENT_NO_CLIENT, 0, NULL, NULL, 0);
    if (woken != WAIT_OBJECT_0 + 1) {
        CancelIoEx(pipe->pipe, connect);
        GetOverlappedResult(pipe->pipe, connect, &bytes, TRUE);
        return FALSE;
    }
    return GetOverlappedResult(pipe->pipe, connect, &bytes, FALSE);
}

static BOOL await_client(Pipe *pipe, DWORD *client_pid) {
    OVERLAPPED connect = {0};
    connect.hEvent = pipe->read_done;
    if (!ConnectNamedPipe(pipe->pipe, &connect)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            if (!await_connect(pipe, &connect)) return FALSE;
        } else if (error != ERROR_PIPE_CONNECTED) {
            return FALSE;
        }
    }
    return GetNamedPipeClientProcessId(pipe->pipe, client_pid);
}

static int await_verdict(Pipe *pipe) {
    for (;;) {
        EnterCriticalSection(&pipe->lock);
        const int verdict = pipe->verdict;
        LeaveCriticalSection(&pipe->lock);
        if (verdict != VERDICT_NONE) return verdict;
        HANDLE waits[2] = {pipe->stop_event, pipe->command_event};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return VERDICT_DROP;
    }
}

static PendingWrite *next_write(Pipe *pipe) {
    EnterCriticalSection(&pipe->lock);
    PendingWrite *write = pipe->queue_head;
    if (write != NULL) {
        pipe->queue_head = write->next;
        if (pipe->queue_head == NULL) pipe->queue_tail = NULL;
    }
    LeaveCriticalSection(&pipe->lock);
    return write;
}

// The proven client: the queued writes in order, one at a time, and a read
// always pending until the client's end closes.
static void serve_client(Pipe *pipe) {
    OVERLAPPED read = {0};
    OVERLAPPED write = {0};
    char read_bytes[READ_CHUNK_BYTES];
    BOOL reading = FALSE;
    BOOL ended = FALSE;
    PendingWrite *writing = NULL;
    DWORD bytes = 0;
    for (;;) {
        if (!reading && !ended) {
            ZeroMemory(&read, sizeof read);
            read.hEvent = pipe->read_done;
            if (ReadFile(pipe->pipe, read_bytes, sizeof read_bytes, NULL, &read) || GetLastError() == ERROR_IO_PENDING) {
                reading = TRUE;
            } else {
                post(pipe, EVENT_END, GetLastError(), NULL, NULL, 0);
                ended = TRUE;
            }
        }
        if (writing == NULL && (writing = next_write(pipe)) != NULL) {
            ZeroMemory(&write, sizeof write);
            write.hEvent = pipe->write_done;
            if (!WriteFile(pipe->pipe, writing->bytes, writing->length, NULL, &write) && GetLastError() != ERROR_IO_PENDING) {
                post(pipe, EVENT_WRITTEN, GetLastError(), writing, NULL, 0);
                writing = NULL;
                continue;
            }
        }
        HANDLE waits[4] = {pipe->stop_event, pipe->command_event};
        DWORD count = 2;
        if (reading) waits[count++] = pipe->read_done;
        if (writing != NULL) waits[count++] = pipe->write_done;
        const DWORD woken = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        if (woken < WAIT_OBJECT_0 + 1 || woken >= WAIT_OBJECT_0 + count) break;
        const HANDLE done = waits[woken - WAIT_OBJECT_0];
        if (done == pipe->read_done) {
            reading = FALSE;
            if (GetOverlappedResult(pipe->pipe, &read, &bytes, FALSE)) {
                if (bytes > 0) post(pipe, EVENT_DATA, 0, NULL, read_bytes, bytes);
            } else {
                post(pipe, EVENT_END, GetLastError(), NULL, NULL, 0);
                ended = TRUE;
            }
        } else if (done == pipe->write_done) {
            const DWORD error = GetOverlappedResult(pipe->pipe, &write, &bytes, FALSE) ? 0 : GetLastError();
            post(pipe, EVENT_WRITTEN, error, writing, NULL, 0);
            writing = NULL;
        }
    }
    // Disconnecting ends the client's end at once and fails what is pending;
    // under Wine, cancelling and closing alone left the client connected.
    DisconnectNamedPipe(pipe->pipe);
    if (reading || writing != NULL) CancelIoEx(pipe->pipe, NULL);
    if (reading) GetOverlappedResult(pipe->pipe, &read, &bytes, TRUE);
    if (writing != NULL) {
        GetOverlappedResult(pipe->pipe, &write, &bytes, TRUE);
        post(pipe, EVENT_WRITTEN, ERROR_OPERATION_ABORTED, writing, NULL, 0);
    }
}

static DWORD WINAPI run_pipe(void *context) {
    Pipe *pipe = context;
    DWORD client_pid = 0;
    if (await_client(pipe, &client_pid)) {
        post(pipe, EVENT_CLIENT, client_pid, NULL, NULL, 0);
        if (await_verdict(pipe) == VERDICT_ACCEPT) serve_client(pipe);
        else DisconnectNamedPipe(pipe->pipe);   // nothing read, nothing written
    } else {
        post(pipe, EVENT_NO_CLIENT, 0, NULL, NULL, 0);
    }
    CloseHandle(pipe->pipe);
    pipe->pipe = NULL;
    // Writes queued from now on fail at once; those still queued give their
    // buffers back.
    EnterCriticalSection(&pipe->lock);
    pipe->writes_open = 0;
    LeaveCriticalSection(&pipe->lock);
    for (PendingWrite *write; (write = next_write(pipe)) != NULL;)
        post(pipe, EVENT_WRITTEN, ERROR_OPERATION_ABORTED, write, NULL, 0);
    if (!pipe->events_closing) node.napi_release_threadsafe_function(pipe->events, napi_tsfn_release);
    return 0;
}

// ---- main thread -----------------------------------------------------------

static void close_event(HANDLE *event) {
    if (*event != NULL) CloseHandle(*event);
    *event = NULL;
}

static void release_pipe(Pipe *pipe) {
    if (--pipe->owners > 0) return;
    close_event(&pipe->stop_event);
    close_event(&pipe->command_event);
    close_event(&pipe->read_done);
    close_event(&pipe->write_done);
    DeleteCriticalSection(&pipe->lock);
    release(pipe);
}

static void close_worker_process(Pipe *pipe) {
    if (pipe->worker_process != NULL) CloseHandle(pipe->worker_process);
    pipe->worker_process = NULL;
}

// Stopped, the thread only cancels, disconnects and posts to a queue without
// a limit, so the wait ends.
static void stop_and_join_thread(Pipe *pipe) {
    if (pipe->thread == NULL) return;
    SetEvent(pipe->stop_event);
    WaitForSingleObject(pipe->thread, INFINITE);
}

// The environment ends: the pipe closes before anything is finalized, and
// the worker sees it close.
static void stop_at_environment_end(void *data) {
    Pipe *pipe = data;
    pipe->hook_added = 0;   // a hook that has run is gone
    stop_and_join_thread(pipe);
}

// Normally the thread has released the function and is ending; at the
// environment's end it may still run, and nothing else would stop it.
static void finalize_events(napi_env env, void *data, void *hint) {
    (void)hint;
    Pipe *pipe = data;
    stop_and_join_thread(pipe);
    if (pipe->thread != NULL) CloseHandle(pipe->thread);
    pipe->thread = NULL;
    if (pipe->hook_added) node.napi_remove_env_cleanup_hook(env, stop_at_environment_end, pipe);
    pipe->hook_added = 0;
    if (pipe->pipe != NULL) CloseHandle(pipe->pipe);   // the thread never ran
    pipe->pipe = NULL;
    pipe->thread_done = 1;
    close_worker_process(pipe);
    release_pipe(pipe);
}

static void finalize_external(napi_env env, void *data, void *hint) {
    (void)env;
    (void)hint;
    Pipe *pipe = data;
    if (!pipe->thread_done) SetEvent(pipe->stop_event);
    close_worker_process(pipe);
    release_pipe(pipe);
}

static void deliver_event(napi_env env, napi_value callback, void *context, void *data) {
    Pipe *pipe = context;
    Event *event = data;
    if (env != NULL) {
        if (event->kind == EVENT_CLIENT) pipe->client_pid = event->value;
        static const char *const KINDS[] = {"client", "no-client", "data", "written", "end"};
        napi_value args[2];
        napi_value receiver;
        node.napi_create_string_utf8(env, KINDS[event->kind], NAPI_AUTO_LENGTH, &args[0]);
        if (event->kind == EVENT_DATA) node.napi_create_buffer_copy(env, event->length, event->bytes, NULL, &args[1]);
        else node.napi_create_uint32(env, event->value, &args[1]);
        if (event->write != NULL) node.napi_delete_reference(env, event->write->buffer);
        node.napi_get_undefined(env, &receiver);
        node.napi_call_function(env, receiver, callback, 2, args, NULL);
    }
    release(event->write);
    release(event);
}

static napi_value throw_windows_error(napi_env env, const char *call, DWORD error) {
    napi_value message;
    napi_value thrown;
    napi_value number;
    node.napi_create_string_utf8(env, call, NAPI_AUTO_LENGTH, &message);
    node.napi_create_error(env, NULL, message, &thrown);
    node.napi_create_uint32(env, error, &number);
    node.napi_set_named_property(env, thrown, "winError", number);
    node.napi_throw(env, thrown);
    return NULL;
}

static napi_value throw_usage(napi_env env, const char *text) {
    return throw_windows_error(env, text, ERROR_INVALID_PARAMETER);
}

static Pipe *pipe_argument(napi_env env, napi_value value) {
    void *data = NULL;
    if (node.napi_get_value_external(env, value, &data) != napi_ok) return NULL;
    return data;
}

// create(name, onEvent) -> pipe. Throws an Error with winError.
static napi_value create_pipe(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value args[2];
    if (node.napi_get_cb_info(env, info, &argc, args, NULL, NULL) != napi_ok || argc != 2)
        return throw_usage(env, "create(name, onEvent)");
    char16_t name[PIPE_NAME_CAPACITY];
    size_t name_length = 0;
    if (node.napi_get_value_string_utf16(env, args[0], name, PIPE_NAME_CAPACITY, &name_length) != napi_ok ||
        name_length + 1 >= PIPE_NAME_CAPACITY)
        return throw_usage(env, "create: the name must be a short string");

    DWORD error = 0;
    PSECURITY_DESCRIPTOR security = tunnel_pipe_security(&error);
    if (security == NULL) return throw_windows_error(env, "the pipe's security descriptor", error);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, security, FALSE};
    HANDLE handle = CreateNamedPipeW((const wchar_t *)name,
                                     PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                     OUTBOUND_BUFFER_BYTES, INBOUND_BUFFER_BYTES, 0, &attributes);
    error = GetLastError();
    LocalFree(security);
    if (handle == INVALID_HANDLE_VALUE) return throw_windows_error(env, "CreateNamedPipeW", error);

    Pipe *pipe = allocate(sizeof *pipe);
    if (pipe == NULL) {
        CloseHandle(handle);
        return throw_windows_error(env, "the pipe's record", ERROR_NOT_ENOUGH_MEMORY);
    }
    InitializeCriticalSection(&pipe->lock);
    pipe->pipe = handle;
    pipe->owners = 1;
    pipe->writes_open = 1;
    pipe->thread_done = 1;   // until the events function exists
    pipe->stop_event = CreateEventW(NULL, TRUE, FALSE, NULL);
    pipe->command_event = CreateEventW(NULL, FALSE, FALSE, NULL);
    pipe->read_done = CreateEventW(NULL, TRUE, FALSE, NULL);
    pipe->write_done = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (pipe->stop_event == NULL || pipe->command_event == NULL || pipe->read_done == NULL ||
        pipe->write_done == NULL) {
        error = GetLastError();
        CloseHandle(handle);
        release_pipe(pipe);
        return throw_windows_error(env, "CreateEventW", error);
    }
    napi_value resource_name;
    node.napi_create_string_utf8(env, "qorl-pipe", NAPI_AUTO_LENGTH, &resource_name);
    if (node.napi_create_threadsafe_function(env, args[1], NULL, resource_name, 0, 1, pipe, finalize_events, pipe,
                                             deliver_event, &pipe->events) != napi_ok) {
        CloseHandle(handle);
        release_pipe(pipe);
        return throw_usage(env, "create: onEvent must be a function");
    }
    // From here the events function's finalizer owns the pipe handle too.
    pipe->owners = 2;
    pipe->thread_done = 0;
    napi_value external;
    if (node.napi_create_external(env, pipe, finalize_external, NULL, &external) != napi_ok) {
        pipe->owners = 1;
        node.napi_release_threadsafe_function(pipe->events, napi_tsfn_release);
        return throw_windows_error(env, "napi_create_external", ERROR_NOT_ENOUGH_MEMORY);
    }
    if (node.napi_add_env_cleanup_hook(env, stop_at_environment_end, pipe) != napi_ok) {
        node.napi_release_threadsafe_function(pipe->events, napi_tsfn_release);
        return throw_windows_error(env, "napi_add_env_cleanup_hook", ERROR_NOT_ENOUGH_MEMORY);
    }
    pipe->hook_added = 1;
    pipe->thread = CreateThread(NULL, 0, run_pipe, pipe, 0, NULL);
    if (pipe->thread == NULL) {
        error = GetLastError();
        node.napi_release_threadsafe_function(pipe->events, napi_tsfn_release);
        return throw_windows_error(env, "CreateThread", error);
    }
    return external;
}

static void queue_verdict(Pipe *pipe, int verdict) {
    EnterCriticalSection(&pipe->lock);
    if (pipe->verdict == VERDICT_NONE) pipe->verdict = verdict;
    LeaveCriticalSection(&pipe->lock);
    SetEvent(pipe->command_event);
}

// expect(pipe, pid) -> 0, or the Win32 error of opening the worker's process.
// Called while something else still holds the worker's process (the helper,
// or libuv for a child it started), so the ID cannot name another process;
// held from here, it names the worker until the verdict.
static napi_value expect_worker(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value args[2];
    uint32_t pid = 0;
    Pipe *pipe = NULL;
    if (node.napi_get_cb_info(env, info, &argc, args, NULL, NULL) != napi_ok || argc != 2 ||
        (pipe = pipe_argument(env, args[0])) == NULL || node.napi_get_value_uint32(env, args[1], &pid) != napi_ok ||
        pid == 0)
        return throw_usage(env, "expect(pipe, pid)");
    DWORD error = ERROR_SUCCESS;
    if (pipe->worker_process == NULL) {
        pipe->worker_process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (pipe->worker_process == NULL) error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_INVALID_HANDLE;
    }
    napi_value result;
    node.napi_create_uint32(env, error, &result);
    return result;
}

// judge(pipe, accept) -> whether the client is served: after the 'client'
// event, serve it or drop it. With the worker's process held (expect), a
// client is served only if it is that process; the handle is let go here.
static napi_value judge_client(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value args[2];
    bool accept = false;
    Pipe *pipe = NULL;
    if (node.napi_get_cb_info(env, info, &argc, args, NULL, NULL) != napi_ok || argc != 2 ||
        (pipe = pipe_argument(env, args[0])) == NULL || node.napi_get_value_bool(env, args[1], &accept) != napi_ok)
        return throw_usage(env, "judge(pipe, accept)");
    if (accept && pipe->worker_process != NULL) accept = GetProcessId(pipe->worker_process) == pipe->client_pid;
    close_worker_process(pipe);
    if (pipe->thread_done) accept = false;
    else queue_verdict(pipe, accept ? VERDICT_ACCEPT : VERDICT_DROP);
    napi_value served;
    node.napi_get_boolean(env, accept, &served);
    return served;
}

// write(pipe, buffer) -> true when queued (a 'written' event follows), false
// once the pipe no longer takes writes. The buffer must not change until then.
static napi_value write_pipe(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value args[2];
    bool is_buffer = false;
    void *bytes = NULL;
    size_t length = 0;
    Pipe *pipe = NULL;
    if (node.napi_get_cb_info(env, info, &argc, args, NULL, NULL) != napi_ok || argc != 2 ||
        (pipe = pipe_argument(env, args[0])) == NULL || node.napi_is_buffer(env, args[1], &is_buffer) != napi_ok ||
        !is_buffer || node.napi_get_buffer_info(env, args[1], &bytes, &length) != napi_ok || length > MAXDWORD)
        return throw_usage(env, "write(pipe, buffer)");
    napi_value queued;
    node.napi_get_boolean(env, false, &queued);
    if (pipe->thread_done || length == 0) return queued;
    PendingWrite *write = allocate(sizeof *write);
    if (write == NULL) return throw_windows_error(env, "write", ERROR_NOT_ENOUGH_MEMORY);
    write->bytes = bytes;
    write->length = (DWORD)length;
    if (node.napi_create_reference(env, args[1], 1, &write->buffer) != napi_ok) {
        release(write);
        return throw_windows_error(env, "write", ERROR_NOT_ENOUGH_MEMORY);
    }
    EnterCriticalSection(&pipe->lock);
    const int open = pipe->writes_open;
    if (open) {
        if (pipe->queue_tail != NULL) pipe->queue_tail->next = write;
        else pipe->queue_head = write;
        pipe->queue_tail = write;
    }
    LeaveCriticalSection(&pipe->lock);
    if (!open) {
        node.napi_delete_reference(env, write->buffer);
        release(write);
        return queued;
    }
    SetEvent(pipe->command_event);
    node.napi_get_boolean(env, true, &queued);
    return queued;
}

// The calls that take the pipe alone and only wake its thread.
static napi_value signal_pipe_thread(napi_env env, napi_callback_info info, const char *usage, BOOL stop) {
    size_t argc = 1;
    napi_value arg;
    Pipe *pipe = NULL;
    if (node.napi_get_cb_info(env, info, &argc, &arg, NULL, NULL) != napi_ok || argc != 1 ||
        (pipe = pipe_argument(env, arg)) == NULL)
        return throw_usage(env, usage);
    if (stop) close_worker_process(pipe);
    if (!pipe->thread_done) SetEvent(stop ? pipe->stop_event : pipe->command_event);
    return NULL;
}

// probe(pipe): asks whether a client has connected; a 'client' event has
// come or comes first if one has, else a 'no-client' event answers.
static napi_value probe_pipe(napi_env env, napi_callback_info info) {
    return signal_pipe_thread(env, info, "probe(pipe)", FALSE);
}

// close(pipe): cancels what is pending and closes the pipe; a client not yet
// judged is dropped, and the worker's process is let go. Idempotent.
static napi_value close_pipe(napi_env env, napi_callback_info info) {
    return signal_pipe_thread(env, info, "close(pipe)", TRUE);
}

static int export_function(napi_env env, napi_value exports, const char *name, napi_callback function) {
    napi_value value;
    return node.napi_create_function(env, name, NAPI_AUTO_LENGTH, function, NULL, &value) == napi_ok &&
           node.napi_set_named_property(env, exports, name, value) == napi_ok;
}

__declspec(dllexport) int32_t node_api_module_get_api_version_v1(void) { return NAPI_VERSION; }

__declspec(dllexport) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    // Without the host's functions nothing can be reported: the host keeps
    // the empty exports, which native-pipe.js reports as unavailable.
    if (!resolve_node_api()) return NULL;
    if (!export_function(env, exports, "create", create_pipe) || !export_function(env, exports, "judge", judge_client) ||
        !export_function(env, exports, "expect", expect_worker) || !export_function(env, exports, "write", write_pipe) ||
        !export_function(env, exports, "probe", probe_pipe) || !export_function(env, exports, "close", close_pipe))
        return NULL;
    return exports;
}
