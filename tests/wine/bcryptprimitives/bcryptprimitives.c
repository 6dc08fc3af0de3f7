// Test-only stand-in for Windows' bcryptprimitives.dll, which Wine 8 lacks and
// Go's Windows runtime loads at start-up for ProcessPrng. Never shipped.
#include <windows.h>
#include <ntsecapi.h>

BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
  // RtlGenRandom takes a 32-bit length; the caller may ask for more.
  while (size > 0) {
    ULONG chunk = size > 0x40000000 ? 0x40000000 : (ULONG)size;
    if (!RtlGenRandom(data, chunk)) {
      return FALSE;
    }
    data += chunk;
    size -= chunk;
  }
  return TRUE;
}
