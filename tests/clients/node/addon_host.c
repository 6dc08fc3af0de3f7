// addon_host.exe ADDON: a minimal Node-API host for qorl-pipe.node, where no
// Node.js runs (the arm64 Wine cannot run Node.js for Windows). It exports
// the napi_* functions the addon resolves from its host at load time, loads
// the addon, and drives its pipe as native-pipe.js does, with a client of its
// own in this process (so the client's process ID is ours):
//   1. served: the client's ID arrives, the client is accepted, a buffer
//      written reaches it, its byte comes back, close() ends its end;
//   2. dropped: a client judged foreign is disconnected with no byte sent;
//   3. not the held worker: with another process held by expect(), a client
//      the caller would accept is dropped all the same;
//   4. the environment's end while the thread awaits a client, while a
//      client awaits its verdict and while one is served, in Node's order
//      (clean-up hooks, then the events function, then the external) and in
//      two others: it returns, closes the pipe, and the thread never touches
//      the events function once it is freed.
// It also reads the pipe's DACL and label back. Prints "ok: ..." per step; exits 0
// when all passed, 1 at the first failure.
#define NAPI_VERSION 8
#define NAPI_EXTERN __declspec(dllexport)
#include <node_api.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// ---- values: every value lives until the program exits ---------------------

enum { V_UNDEFINED, V_BOOL, V_NUMBER, V_STRING, V_FUNCTION, V_OBJECT, V_EXTERNAL, V_BUFFER, V_ERROR };

#define MAX_PROPERTIES 8

struct napi_value__ {
    int kind;
    double number;
    char text[256];
    char16_t wide[256];
    napi_callback function;
    void *data;
    size_t length;
    const char *names[MAX_PROPERTIES];
    napi_value values[MAX_PROPERTIES];
    int count;
};

struct napi_env__ {
    int unused;
};

struct napi_callback_info__ {
    size_t argc;
    napi_value *argv;
};

static struct napi_env__ the_env;
static napi_value thrown;

static napi_value new_value(int kind) {
    napi_value value = calloc(1, sizeof *value);
    if (value == NULL) abort();
    value->kind = kind;
    return value;
}

NAPI_EXTERN napi_status napi_get_undefined(napi_env env, napi_value *result) {
    (void)env;
    *result = new_value(V_UNDEFINED);
    return napi_ok;
}

NAPI_EXTERN napi_status napi_get_boolean(napi_env env, bool value, napi_value *result) {
    (void)env;
    *result = new_value(V_BOOL);
    (*result)->number = value;
    return napi_ok;
}

NAPI_EXTERN napi_status napi_get_value_uint32(napi_env env, napi_value value, uint32_t *result) {
    (void)env;
    if (value->kind != V_NUMBER) return napi_number_expected;
    *result = (uint32_t)value->number;
    return napi_ok;
}

// Clean-up hooks as Node keeps them: run last added first, and removing one
// that has run or was never added is no error.
#define MAX_HOOKS 8
static struct {
    napi_cleanup_hook function;
    void *arg;
} hooks[MAX_HOOKS];
static int hook_count;

NAPI_EXTERN napi_status napi_add_env_cleanup_hook(node_api_basic_env env, napi_cleanup_hook fun, void *arg) {
    (void)env;
    if (hook_count == MAX_HOOKS) return napi_generic_failure;
    hooks[hook_count].function = fun;
    hooks[hook_count++].arg = arg;
    return napi_ok;
}

NAPI_EXTERN napi_status napi_remove_env_cleanup_hook(node_api_basic_env env, napi_cleanup_hook fun, void *arg) {
    (void)env;
    for (int i = 0; i < hook_count; ++i) {
        if (hooks[i].function == fun && hooks[i].arg == arg) {
            hooks[i] = hooks[--hook_count];
            return napi_ok;
        }
    }
    return napi_ok;
}

static void run_cleanup_hooks(void) {
    while (hook_count > 0) {
        --hook_count;
        hooks[hook_count].function(hooks[hook_count].arg);
    }
}

NAPI_EXTERN napi_status napi_create_uint32(napi_env env, uint32_t value, napi_value *result) {
    (void)env;
    *result = new_value(V_NUMBER);
    (*result)->number = value;
    return napi_ok;
}

NAPI_EXTERN napi_status napi_create_string_utf8(napi_env env, const char *str, size_t length, napi_value *result) {
    (void)env;
    *result = new_value(V_STRING);
    if (length == NAPI_AUTO_LENGTH) length = strlen(str);
    if (length >= sizeof (*result)->text) return napi_invalid_arg;
    memcpy((*result)->text, str, length);
    for (size_t i = 0; i < length; ++i) (*result)->wide[i] = (unsigned char)str[i];
    return napi_ok;
}

NAPI_EXTERN napi_status napi_create_object(napi_env env, napi_value *result) {
    (void)env;
    *result = new_value(V_OBJECT);
    return napi_ok;
}

NAPI_EXTERN napi_status napi_create_function(napi_env env, const char *utf8name, size_t length, napi_callback cb,
                                             void *data, napi_value *result) {
    (void)env;
    (void)utf8name;
    (void)length;
    *result = new_value(V_FUNCTION);
    (*result)->function = cb;
    (*result)->data = data;
    return napi_ok;
}

NAPI_EXTERN napi_status napi_set_named_property(napi_env env, napi_value object, const char *utf8name,
                                                napi_value value) {
    (void)env;
    if (object->kind != V_OBJECT || object->count == MAX_PROPERTIES) return napi_invalid_arg;
    object->names[object->count] = utf8name;
    object->values[object->count++] = value;
    return napi_ok;
}

static napi_value property(napi_value object, const char *name) {
    for (int i = 0; i < object->count; ++i)
        if (strcmp(object->names[i], name) == 0) return object->values[i];
    return NULL;
}

NAPI_EXTERN napi_status napi_create_error(napi_env env, napi_value code, napi_value msg, napi_value *result) {
    (void)env;
    (void)code;
    *result = new_value(V_OBJECT);
    (*result)->kind = V_OBJECT;
    napi_set_named_property(env, *result, "message", msg);
    return napi_ok;
}

NAPI_EXTERN napi_status napi_throw(napi_env env, napi_value error) {
    (void)env;
    thrown = error;
    return napi_ok;
}

NAPI_EXTERN napi_status napi_create_external(napi_env env, void *data, napi_finalize finalize_cb, void *finalize_hint,
                                             napi_value *result) {
    (void)env;
    (void)finalize_hint;
    *result = new_value(V_EXTERNAL);
    (*result)->data = data;
    (*result)->function = (napi_callback)(void (*)(void))finalize_cb;
    return napi_ok;
}

NAPI_EXTERN napi_status napi_get_value_external(napi_env env, napi_value value, void **result) {
    (void)env;
    if (value->kind != V_EXTERNAL) return napi_invalid_arg;
    *result = value->data;
    return napi_ok;
}

NAPI_EXTERN napi_status napi_get_value_bool(napi_env env, napi_value value, bool *result) {
    (void)env;
    if (value->kind != V_BOOL) return napi_boolean_expected;
    *result = value->number != 0;
    return napi_ok;
}

NAPI_EXTERN napi_status napi_get_value_string_utf16(napi_env env, napi_value value, char16_t *buf, size_t bufsize,
                                                    size_t *result) {
    (void)env;
    if (value->kind != V_STRING) return napi_string_expected;
    size_t length = 0;
    while (value->wide[length] != 0) ++length;
    if (length >= bufsize) length = bufsize - 1;
    memcpy(buf, value->wide, length * sizeof *buf);
    buf[length] = 0;
    *result = length;
    return napi_ok;
}

NAPI_EXTERN napi_status napi_is_buffer(napi_env env, napi_value value, bool *result) {
    (void)env;
    *result = value->kind == V_BUFFER;
    return napi_ok;
}

NAPI_EXTERN napi_status napi_get_buffer_info(napi_env env, napi_value value, void **data, size_t *length) {
    (void)env;
    *data = value->data;
    *length = value->length;
    return napi_ok;
}

NAPI_EXTERN napi_status napi_create_buffer_copy(napi_env env, size_t length, const void *data, void **result_data,
                                                napi_value *result) {
    (void)env;
    *result = new_value(V_BUFFER);
    (*result)->data = malloc(length + 1);
    if ((*result)->data == NULL) abort();
    memcpy((*result)->data, data, length);
    (*result)->length = length;
    if (result_data != NULL) *result_data = (*result)->data;
    return napi_ok;
}

static int references;

NAPI_EXTERN napi_status napi_create_reference(napi_env env, napi_value value, uint32_t initial_refcount,
                                              napi_ref *result) {
    (void)env;
    (void)initial_refcount;
    ++references;
    *result = (napi_ref)value;
    return napi_ok;
}

NAPI_EXTERN napi_status napi_delete_reference(napi_env env, napi_ref ref) {
    (void)env;
    (void)ref;
    --references;
    return napi_ok;
}

NAPI_EXTERN napi_status napi_get_cb_info(napi_env env, napi_callback_info info, size_t *argc, napi_value *argv,
                                         napi_value *this_arg, void **data) {
    (void)env;
    for (size_t i = 0; i < *argc; ++i) argv[i] = i < info->argc ? info->argv[i] : new_value(V_UNDEFINED);
    *argc = info->argc;
    if (this_arg != NULL) *this_arg = new_value(V_UNDEFINED);
    if (data != NULL) *data = NULL;
    return napi_ok;
}

NAPI_EXTERN napi_status napi_call_function(napi_env env, napi_value recv, napi_value func, size_t argc,
                                           const napi_value *argv, napi_value *result) {
    (void)recv;
    struct napi_callback_info__ info = {argc, (napi_value *)argv};
    napi_value returned = func->function(env, &info);
    if (result != NULL) *result = returned;
    return napi_ok;
}

// ---- thread-safe functions: one queue, pumped by the main thread -----------

typedef struct Call {
    struct Call *next;
    void *data;
} Call;

static napi_threadsafe_function last_created;

struct napi_threadsafe_function__ {
    CRITICAL_SECTION lock;
    HANDLE ready;
    Call *head, *tail;
    int threads;
    int finalized;
    int closing;   // the environment ends: calls get napi_closing
    int freed;     // finalized and gone: any call now is a fault
    napi_value func;
    void *context;
    napi_threadsafe_function_call_js call_js;
    napi_finalize finalize;
    void *finalize_data;
};

NAPI_EXTERN napi_status napi_create_threadsafe_function(napi_env env, napi_value func, napi_value async_resource,
                                                        napi_value async_resource_name, size_t max_queue_size,
                                                        size_t initial_thread_count, void *thread_finalize_data,
                                                        napi_finalize thread_finalize_cb, void *context,
                                                        napi_threadsafe_function_call_js call_js_cb,
                                                        napi_threadsafe_function *result) {
    (void)env;
    (void)async_resource;
    (void)async_resource_name;
    (void)max_queue_size;
    if (func == NULL || func->kind != V_FUNCTION) return napi_function_expected;
    napi_threadsafe_function tsfn = calloc(1, sizeof *tsfn);
    if (tsfn == NULL) abort();
    InitializeCriticalSection(&tsfn->lock);
    tsfn->ready = CreateEventW(NULL, FALSE, FALSE, NULL);
    tsfn->threads = (int)initial_thread_count;
    tsfn->func = func;
    tsfn->context = context;
    tsfn->call_js = call_js_cb;
    tsfn->finalize = thread_finalize_cb;
    tsfn->finalize_data = thread_finalize_data;
    *result = tsfn;
    last_created = tsfn;
    return napi_ok;
}

static volatile LONG calls_after_free;

NAPI_EXTERN napi_status napi_call_threadsafe_function(napi_threadsafe_function func, void *data,
                                                      napi_threadsafe_function_call_mode is_blocking) {
    (void)is_blocking;
    Call *call = calloc(1, sizeof *call);
    if (call == NULL) abort();
    call->data = data;
    EnterCriticalSection(&func->lock);
    if (func->freed || func->closing) {
        // As Node: a closing function takes the caller's thread off its count.
        if (func->freed) InterlockedIncrement(&calls_after_free);
        else --func->threads;
        LeaveCriticalSection(&func->lock);
        free(call);
        return napi_closing;
    }
    if (func->tail != NULL) func->tail->next = call;
    else func->head = call;
    func->tail = call;
    LeaveCriticalSection(&func->lock);
    SetEvent(func->ready);
    return napi_ok;
}

NAPI_EXTERN napi_status napi_release_threadsafe_function(napi_threadsafe_function func,
                                                         napi_threadsafe_function_release_mode mode) {
    (void)mode;
    EnterCriticalSection(&func->lock);
    if (func->freed) InterlockedIncrement(&calls_after_free);
    --func->threads;
    LeaveCriticalSection(&func->lock);
    SetEvent(func->ready);
    return napi_ok;
}

// Delivers what is queued; once every thread has released the function and
// the queue is empty, finalizes it. False once finalized or after 10 s idle.
static int pump(napi_threadsafe_function func) {
    if (func->finalized) return 0;
    if (WaitForSingleObject(func->ready, 10000) != WAIT_OBJECT_0) return 0;
    for (;;) {
        EnterCriticalSection(&func->lock);
        Call *call = func->head;
        if (call != NULL) {
            func->head = call->next;
            if (func->head == NULL) func->tail = NULL;
        }
        const int released = func->threads <= 0;
        LeaveCriticalSection(&func->lock);
        if (call == NULL) {
            if (released) {
                func->finalized = 1;
                func->finalize(&the_env, func->finalize_data, func->context);
            }
            return 1;
        }
        func->call_js(&the_env, func->func, func->context, call->data);
        free(call);
    }
}

// ---- the scenario ----------------------------------------------------------

static char last_kind[16];
static double last_number;
static napi_value last_buffer;
static int events;
static char kinds_seen[256];   // the kinds delivered since it was last cleared

static napi_value on_event(napi_env env, napi_callback_info info) {
    (void)env;
    snprintf(last_kind, sizeof last_kind, "%s", info->argv[0]->text);
    const size_t used = strlen(kinds_seen);
    snprintf(kinds_seen + used, sizeof kinds_seen - used, "%s ", last_kind);
    last_number = info->argv[1]->number;
    last_buffer = info->argv[1]->kind == V_BUFFER ? info->argv[1] : NULL;
    ++events;
    return NULL;
}

static int failures;

static void check(int passed, const char *what) {
    printf("%s: %s\n", passed ? "ok" : "FAILED", what);
    fflush(stdout);
    if (!passed) ++failures;
}

static napi_value call(napi_value exports, const char *name, size_t argc, napi_value *argv) {
    napi_value function = property(exports, name);
    if (function == NULL) return NULL;
    thrown = NULL;
    struct napi_callback_info__ info = {argc, argv};
    return function->function(&the_env, &info);
}

static int pump_until(napi_threadsafe_function events_function, const char *kind) {
    while (strcmp(last_kind, kind) != 0)
        if (!pump(events_function)) return 0;
    return 1;
}

typedef struct {
    const wchar_t *name;
    HANDLE pipe;
} Client;

static DWORD WINAPI connect_client(void *context) {
    Client *client = context;
    for (int tries = 0; tries < 500 && client->pipe == INVALID_HANDLE_VALUE; ++tries) {
        client->pipe = CreateFileW(client->name, GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, NULL, OPEN_EXISTING,
                                   0, NULL);
        if (client->pipe == INVALID_HANDLE_VALUE) Sleep(10);
    }
    return 0;
}

static DWORD client_read(HANDLE pipe, char *bytes, DWORD size) {
    DWORD got = 0;
    return ReadFile(pipe, bytes, size, &got, NULL) ? got : 0;
}

// The DACL as a client reads it back.
static void check_dacl(HANDLE pipe) {
    PSECURITY_DESCRIPTOR security = NULL;
    wchar_t *sddl = NULL;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, NULL, NULL, &security) !=
            ERROR_SUCCESS ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorW(security, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &sddl, NULL)) {
        check(0, "the DACL reads back");
        return;
    }
    printf("dacl: %ls\n", sddl);
    check(wcsncmp(sddl, L"D:P(A;;0x12019b;;;SY)(A;;0x12019b;;;BA)(A;;0x12019b;;;S-", 56) == 0 &&
              wcsstr(sddl, L";WD)") == NULL && wcsstr(sddl, L";AN)") == NULL && wcsstr(sddl, L";BU)") == NULL,
          "protected DACL for SYSTEM, Administrators and the user only");
    LocalFree(sddl);
    LocalFree(security);
    security = NULL;
    sddl = NULL;
    const DWORD label_read = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, NULL, NULL, NULL,
                                             NULL, &security);
    if (label_read == ERROR_SUCCESS &&
        ConvertSecurityDescriptorToStringSecurityDescriptorW(security, SDDL_REVISION_1, LABEL_SECURITY_INFORMATION,
                                                             &sddl, NULL))
        printf("label: %ls\n", sddl);
    else
        printf("label: not read back (error %lu)\n", label_read != ERROR_SUCCESS ? label_read : GetLastError());
    if (sddl != NULL) LocalFree(sddl);
    if (security != NULL) LocalFree(security);
}

// One run: create, a client of this process connects, judged as told.
static void run_pipe(napi_value exports, const wchar_t *name, int accept) {
    napi_value pipe_name = new_value(V_STRING);
    for (size_t i = 0; name[i] != 0 && i < 255; ++i) pipe_name->wide[i] = name[i];
    napi_value callback;
    napi_create_function(&the_env, "onEvent", NAPI_AUTO_LENGTH, on_event, NULL, &callback);
    napi_value create_args[2] = {pipe_name, callback};
    last_created = NULL;
    napi_value pipe = call(exports, "create", 2, create_args);
    check(pipe != NULL && pipe->kind == V_EXTERNAL && thrown == NULL && last_created != NULL, "create");
    if (pipe == NULL || pipe->kind != V_EXTERNAL || last_created == NULL) return;
    napi_threadsafe_function events_function = last_created;

    napi_value again = call(exports, "create", 2, create_args);
    napi_value again_error = thrown != NULL ? property(thrown, "winError") : NULL;
    // Windows gives ERROR_ACCESS_DENIED for the first-instance flag; Wine
    // ERROR_PIPE_BUSY, for the instance limit it checks first.
    if (again_error != NULL) printf("second create: Windows error %.0f\n", again_error->number);
    check(again == NULL && again_error != NULL &&
              (again_error->number == ERROR_ACCESS_DENIED || again_error->number == ERROR_PIPE_BUSY),
          "a second pipe of the same name is refused");

    // A probe while no client has come is answered no.
    call(exports, "probe", 1, &pipe);
    check(thrown == NULL && pump_until(events_function, "no-client"), "a probe before any client is answered no");

    Client client = {name, INVALID_HANDLE_VALUE};
    HANDLE thread = CreateThread(NULL, 0, connect_client, &client, 0, NULL);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    check(client.pipe != INVALID_HANDLE_VALUE, "the client connects");
    if (client.pipe == INVALID_HANDLE_VALUE) return;
    // Once a client has connected, a probe never overtakes its report.
    kinds_seen[0] = 0;
    call(exports, "probe", 1, &pipe);
    check(pump_until(events_function, "client") && last_number == GetCurrentProcessId() &&
              strcmp(kinds_seen, "client ") == 0,
          "the client's process ID is reported, and a probe after its connect is not answered no");
    DWORD waiting = 1;
    check(PeekNamedPipe(client.pipe, NULL, 0, NULL, &waiting, NULL) && waiting == 0, "nothing sent before the verdict");

    if (accept) {
        check_dacl(client.pipe);
        napi_value own_pid;
        napi_create_uint32(&the_env, GetCurrentProcessId(), &own_pid);
        napi_value opened = call(exports, "expect", 2, (napi_value[]){pipe, own_pid});
        check(opened != NULL && opened->number == 0, "expect() opens the client's process");
        napi_value verdict;
        napi_get_boolean(&the_env, true, &verdict);
        napi_value judge_args[2] = {pipe, verdict};
        napi_value served = call(exports, "judge", 2, judge_args);
        check(served != NULL && served->kind == V_BOOL && served->number == 1, "the held process's client is served");
        napi_value buffer;
        napi_create_buffer_copy(&the_env, 5, "hello", NULL, &buffer);
        napi_value write_args[2] = {pipe, buffer};
        napi_value queued = call(exports, "write", 2, write_args);
        char bytes[16] = {0};
        check(queued != NULL && queued->number == 1 && client_read(client.pipe, bytes, 5) == 5 &&
                  memcmp(bytes, "hello", 5) == 0,
              "a written buffer reaches the client");
        check(pump_until(events_function, "written") && last_number == 0 && references == 0,
              "the write is reported and its buffer given back");
        DWORD written = 0;
        WriteFile(client.pipe, "R", 1, &written, NULL);
        check(pump_until(events_function, "data") && last_buffer != NULL && last_buffer->length == 1 &&
                  ((char *)last_buffer->data)[0] == 'R',
              "the client's byte comes back");
        call(exports, "close", 1, &pipe);
        const DWORD error = client_read(client.pipe, bytes, 1) == 0 ? GetLastError() : 0;
        check(error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED, "close() ends the client's end");
    } else {
        napi_value verdict;
        napi_get_boolean(&the_env, false, &verdict);
        napi_value judge_args[2] = {pipe, verdict};
        call(exports, "judge", 2, judge_args);
        char byte = 0;
        check(client_read(client.pipe, &byte, 1) == 0 && GetLastError() != ERROR_MORE_DATA,
              "a dropped client is disconnected with nothing sent");
    }
    while (pump(events_function)) {
    }
    check(events_function->finalized, "the pipe's thread ends and its events function is finalized");
    napi_value late;
    napi_create_buffer_copy(&the_env, 1, "x", NULL, &late);
    napi_value queued = call(exports, "write", 2, (napi_value[]){pipe, late});
    check(queued != NULL && queued->number == 0 && references == 0, "no write is taken after the end");
    // As the garbage collector would, last.
    ((napi_finalize)(void (*)(void))pipe->function)(&the_env, pipe->data, NULL);
    CloseHandle(client.pipe);
}

// The environment's end as Node runs it, or in another order: the events
// function closed and finalized while the pipe's thread may still hold it.
enum { END_AS_NODE, END_EVENTS_FIRST_NO_HOOK, END_EXTERNAL_FIRST_NO_HOOK };

static void finalize_events_function(napi_threadsafe_function func) {
    EnterCriticalSection(&func->lock);
    func->closing = 1;
    LeaveCriticalSection(&func->lock);
    func->finalized = 1;
    func->finalize(&the_env, func->finalize_data, func->context);
    for (Call *call = func->head; call != NULL;) {
        Call *next = call->next;
        func->call_js(NULL, NULL, func->context, call->data);
        free(call);
        call = next;
    }
    func->head = func->tail = NULL;
    EnterCriticalSection(&func->lock);
    func->freed = 1;
    LeaveCriticalSection(&func->lock);
}

typedef struct {
    int order;
    napi_value pipe;
    napi_threadsafe_function events_function;
} Ending;

static DWORD WINAPI end_environment(void *context) {
    Ending *ending = context;
    napi_finalize finalize_external = (napi_finalize)(void (*)(void))ending->pipe->function;
    if (ending->order == END_AS_NODE) run_cleanup_hooks();
    else hook_count = 0;   // hooks that never run
    if (ending->order == END_EXTERNAL_FIRST_NO_HOOK) finalize_external(&the_env, ending->pipe->data, NULL);
    finalize_events_function(ending->events_function);
    if (ending->order != END_EXTERNAL_FIRST_NO_HOOK) finalize_external(&the_env, ending->pipe->data, NULL);
    return 0;
}

// Creates a pipe, brings it to the phase, ends the environment.
enum { PHASE_CONNECTING, PHASE_JUDGING, PHASE_SERVING };

static void end_environment_during(napi_value exports, const wchar_t *name, int phase, int order) {
    static const char *const PHASES[] = {"awaits a client", "holds a client unjudged", "serves a client"};
    static const char *const ORDERS[] = {"as Node: hooks, events function, external",
                                         "events function first, no hook", "external first, no hook"};
    char what[200];
    napi_value pipe_name = new_value(V_STRING);
    for (size_t i = 0; name[i] != 0 && i < 255; ++i) pipe_name->wide[i] = name[i];
    napi_value callback;
    napi_create_function(&the_env, "onEvent", NAPI_AUTO_LENGTH, on_event, NULL, &callback);
    napi_value create_args[2] = {pipe_name, callback};
    last_created = NULL;
    napi_value pipe = call(exports, "create", 2, create_args);
    if (pipe == NULL || pipe->kind != V_EXTERNAL || last_created == NULL) {
        check(0, "create for the environment's end");
        return;
    }
    napi_threadsafe_function events_function = last_created;
    Client client = {name, INVALID_HANDLE_VALUE};
    if (phase != PHASE_CONNECTING) {
        connect_client(&client);
        last_kind[0] = 0;
        if (client.pipe == INVALID_HANDLE_VALUE || !pump_until(events_function, "client")) {
            check(0, "a client for the environment's end");
            return;
        }
    }
    if (phase == PHASE_SERVING) {
        napi_value verdict;
        napi_get_boolean(&the_env, true, &verdict);
        call(exports, "judge", 2, (napi_value[]){pipe, verdict});
        // More than the pipe's buffer holds, so a write is still pending.
        static char big[3 * 1024 * 1024];
        napi_value buffer = new_value(V_BUFFER);
        buffer->data = big;
        buffer->length = sizeof big;
        call(exports, "write", 2, (napi_value[]){pipe, buffer});
        Sleep(50);
    }
    Ending ending = {order, pipe, events_function};
    const LONG faults_before = calls_after_free;
    HANDLE thread = CreateThread(NULL, 0, end_environment, &ending, 0, NULL);
    const ULONGLONG started = GetTickCount64();
    const DWORD waited = WaitForSingleObject(thread, 10000);
    snprintf(what, sizeof what, "the environment's end returns while the pipe %s (%s), in %llu ms", PHASES[phase],
             ORDERS[order], GetTickCount64() - started);
    check(waited == WAIT_OBJECT_0, what);
    if (waited != WAIT_OBJECT_0) {
        fflush(stdout);
        ExitProcess(1);   // the end hangs: nothing more can be shown
    }
    CloseHandle(thread);
    Sleep(20);
    check(calls_after_free == faults_before, "the thread makes no call on the freed events function");
    if (phase == PHASE_CONNECTING) {
        const HANDLE late = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
        check(late == INVALID_HANDLE_VALUE, "the pipe is gone");
        if (late != INVALID_HANDLE_VALUE) CloseHandle(late);
    } else {
        char bytes[4096];
        DWORD got = 0;
        DWORD error = 0;
        // What a served client was sent may still be waiting; then the end.
        while (ReadFile(client.pipe, bytes, sizeof bytes, &got, NULL) && got > 0) {
        }
        error = GetLastError();
        check(error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED, "the client's end is closed");
        CloseHandle(client.pipe);
    }
}

// The held worker decides: another process is expected, and a client of
// this one is dropped though the caller would accept it.
static void expect_another_process(napi_value exports, const wchar_t *name, const wchar_t *self) {
    wchar_t command[600];
    swprintf(command, 600, L"\"%ls\" --idle", self);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION other = {0};
    if (!CreateProcessW(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &other)) {
        check(0, "another process to expect");
        return;
    }
    napi_value pipe_name = new_value(V_STRING);
    for (size_t i = 0; name[i] != 0 && i < 255; ++i) pipe_name->wide[i] = name[i];
    napi_value callback;
    napi_create_function(&the_env, "onEvent", NAPI_AUTO_LENGTH, on_event, NULL, &callback);
    last_created = NULL;
    napi_value pipe = call(exports, "create", 2, (napi_value[]){pipe_name, callback});
    napi_threadsafe_function events_function = last_created;
    napi_value pid;
    napi_create_uint32(&the_env, other.dwProcessId, &pid);
    napi_value opened = call(exports, "expect", 2, (napi_value[]){pipe, pid});
    check(opened != NULL && opened->number == 0, "expect() opens the other process");
    Client client = {name, INVALID_HANDLE_VALUE};
    connect_client(&client);
    last_kind[0] = 0;
    check(client.pipe != INVALID_HANDLE_VALUE && pump_until(events_function, "client"), "a client of this process");
    napi_value verdict;
    napi_get_boolean(&the_env, true, &verdict);
    napi_value served = call(exports, "judge", 2, (napi_value[]){pipe, verdict});
    char byte = 0;
    check(served != NULL && served->kind == V_BOOL && served->number == 0 && client_read(client.pipe, &byte, 1) == 0,
          "a client that is not the held process is dropped with nothing sent");
    while (pump(events_function)) {
    }
    ((napi_finalize)(void (*)(void))pipe->function)(&the_env, pipe->data, NULL);
    CloseHandle(client.pipe);
    TerminateProcess(other.hProcess, 0);
    CloseHandle(other.hProcess);
    CloseHandle(other.hThread);
}

int wmain(int argc, wchar_t **argv) {
    if (argc == 2 && wcscmp(argv[1], L"--idle") == 0) {
        Sleep(30000);
        return 0;
    }
    if (argc != 2) {
        fputs("usage: addon_host.exe ADDON\n", stderr);
        return 64;
    }
    HMODULE addon = LoadLibraryW(argv[1]);
    check(addon != NULL, "the addon loads");
    if (addon == NULL) return 1;
    typedef napi_value (*Register)(napi_env, napi_value);
    Register register_module = (Register)(void (*)(void))GetProcAddress(addon, "napi_register_module_v1");
    napi_value exports;
    napi_create_object(&the_env, &exports);
    napi_value registered = register_module != NULL ? register_module(&the_env, exports) : NULL;
    check(registered == exports && property(exports, "create") != NULL && property(exports, "judge") != NULL &&
              property(exports, "expect") != NULL &&
              property(exports, "write") != NULL && property(exports, "probe") != NULL &&
              property(exports, "close") != NULL,
          "it registers create, judge, write, probe and close");
    if (registered != exports) return 1;

    wchar_t name[64];
    swprintf(name, 64, L"\\\\.\\pipe\\qorl-addon-host-%lu-a", GetCurrentProcessId());
    run_pipe(exports, name, 1);
    swprintf(name, 64, L"\\\\.\\pipe\\qorl-addon-host-%lu-d", GetCurrentProcessId());
    run_pipe(exports, name, 0);
    swprintf(name, 64, L"\\\\.\\pipe\\qorl-addon-host-%lu-x", GetCurrentProcessId());
    expect_another_process(exports, name, argv[0]);
    for (int phase = PHASE_CONNECTING; phase <= PHASE_SERVING; ++phase) {
        for (int order = END_AS_NODE; order <= END_EXTERNAL_FIRST_NO_HOOK; ++order) {
            swprintf(name, 64, L"\\\\.\\pipe\\qorl-addon-host-%lu-e%d%d", GetCurrentProcessId(), phase, order);
            end_environment_during(exports, name, phase, order);
        }
    }
    return failures == 0 ? 0 : 1;
}
