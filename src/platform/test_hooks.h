// Test hooks of the Linux platform layer: make allocations, locks and thread
// starts fail on purpose, and count what is alive so that a test can check
// that a call leaves nothing behind. They exist only in the static test
// variant of the library, tonecut_core (built with TONECUT_TEST_HOOKS), never
// in the shipped shared library, and not in the Windows build.
#pragma once

#ifndef _WIN32

#include <cstddef>

#include "platform/cpu.h"
#include "platform/platform.h"

// Calls of the Win32 subset that only tests make: windows to receive
// progress messages, posting to queues, and fixed global blocks.
#define GMEM_FIXED 0x0000u

extern "C" {
HWND CreateTestWindow(WNDPROC procedure);
BOOL DestroyTestWindow(HWND window);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
DWORD GetCurrentThreadId(void);
}  // extern "C"

namespace tonecut::testhooks {

// The k-th call from now fails (k = 1: the next one); 0 cancels. The count
// runs over all threads. Each hook counts only the calls of its own kind.
void FailGlobalAllocation(long k);
void FailHeapAllocation(long k);
void FailLock(long k);
void FailThreadStart(long k);

// `block` refuses to lock (GlobalLock yields null) until it is freed or the
// faults are cleared.
void RefuseLock(HGLOBAL block);

// Cancels every pending fault and refusal, and forgets whether one fired.
void ClearFaults();

// True when an injected fault (of any kind) has fired since ClearFaults.
bool FaultFired();

// What is alive now.
size_t LiveGlobalBlocks();
size_t LiveHeapAllocations();
// Lock count of a live block, or -1 for a freed or unknown handle.
long LockCount(HGLOBAL block);

// Threads started by CreateThread whose handle is still open.
size_t OpenThreadHandles();

// Makes ChooseVectorPath ignore `feature` from now on, so that the plain or older
// vector paths run; ShowAllCpuFeatures undoes it. ClearFaults leaves it.
void HideCpuFeature(CpuFeature feature);
void ShowAllCpuFeatures();

}  // namespace tonecut::testhooks

#endif  // _WIN32
