// The test module loaded by the module tests.

#include "platform/platform.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

PROBE_EXPORT int ProbeAnswer() { return 42; }

// The file name of the module that holds the module layer, as the layer sees
// it from inside this shared object: this module's own path.
PROBE_EXPORT DWORD ProbeOwnModuleFileName(char* fileName, DWORD size) {
  return GetModuleFileNameA(GetModuleHandleA("tonecut.dll"), fileName, size);
}
