// The DLL's entry routine. tonecut keeps no state per process or per thread,
// so every notification (process and thread attach and detach) succeeds and
// nothing is done.

#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
