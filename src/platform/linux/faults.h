// Fault counters shared by the Linux platform layer's allocation, lock and
// thread-start paths (see platform/test_hooks.h).
#pragma once

#include <atomic>

namespace tonecut::platform_detail {

// Counts down to an injected failure: Fire() is true on the k-th call after
// Arm(k), once.
class FaultCounter {
 public:
  void Arm(long k) { remaining_.store(k, std::memory_order_relaxed); }
  bool Fire() {
    long current = remaining_.load(std::memory_order_relaxed);
    while (current > 0) {
      if (remaining_.compare_exchange_weak(current, current - 1, std::memory_order_relaxed)) {
        if (current == 1) {
          NoteFired();
          return true;
        }
        return false;
      }
    }
    return false;
  }

 private:
  static void NoteFired();
  std::atomic<long> remaining_{0};
};

extern FaultCounter globalAllocationFaults;
extern FaultCounter heapAllocationFaults;
extern FaultCounter lockFaults;
extern FaultCounter threadStartFaults;

}  // namespace tonecut::platform_detail
