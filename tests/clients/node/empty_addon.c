// A Node-API module that registers nothing, as qorl-pipe.node does in a host
// that lacks the napi_* functions it needs: the host then keeps the empty
// exports and reports no error.
#include <stddef.h>

#define EXPORTED __attribute__((visibility("default")))

EXPORTED void *napi_register_module_v1(void *env, void *exports);
EXPORTED int node_api_module_get_api_version_v1(void);

void *napi_register_module_v1(void *env, void *exports) {
    (void)env;
    (void)exports;
    return NULL;
}

int node_api_module_get_api_version_v1(void) { return 8; }
