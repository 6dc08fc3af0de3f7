// A test-only wintun.dll that loads but has none of Wintun's entry points,
// as a truncated or foreign file of that name would.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
