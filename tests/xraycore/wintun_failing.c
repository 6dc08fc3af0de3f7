// A test-only wintun.dll whose adapters can be neither opened nor created:
// WintunCreateAdapter fails with the Windows error number that the variable
// QORL_TEST_WINTUN_ERROR holds when it is called.
#include <windows.h>
#include <stdlib.h>

void WINAPI WintunSetLogger(void *callback) { (void)callback; }

void *WINAPI WintunOpenAdapter(const WCHAR *name) {
  (void)name;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return NULL;
}

void *WINAPI WintunCreateAdapter(const WCHAR *name, const WCHAR *tunnel_type, const GUID *guid) {
  (void)name;
  (void)tunnel_type;
  (void)guid;
  char number[16];
  DWORD length = GetEnvironmentVariableA("QORL_TEST_WINTUN_ERROR", number, sizeof number);
  DWORD error = ERROR_GEN_FAILURE;
  if (length > 0 && length < sizeof number) error = (DWORD)strtoul(number, NULL, 10);
  SetLastError(error);
  return NULL;
}
