// Injected failures of the Linux platform layer's allocation, lock and
// thread-start paths (see platform/test_hooks.h). Only the static test
// variant of the library is built with TONECUT_TEST_HOOKS; in the shipped
// library every check is a constant false that compiles away.
#pragma once

namespace tonecut::platform_detail {

enum class Fault { kGlobalAllocation, kHeapAllocation, kLock, kThreadStart };

#ifdef TONECUT_TEST_HOOKS
// True on the k-th call of its kind after the test armed it with k, once.
bool FaultFires(Fault fault);
#else
constexpr bool FaultFires(Fault /*fault*/) { return false; }
#endif

}  // namespace tonecut::platform_detail
