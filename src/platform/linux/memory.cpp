// Global memory and heap working memory for the Linux build.
//
// Every global block is its own heap allocation of exactly the size asked
// for, so that a sanitizer reports an access one byte past its end. Blocks
// and buffers of 2 MB and more start on a 2 MB boundary and are advised for
// transparent huge pages: a page-sized buffer then costs a few faults when
// it is first touched instead of one per 4 KiB. Handles
// are numbers from a counter that never repeats, looked up in a registry, so a
// freed or unknown handle is refused without touching any memory.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unordered_map>
#include <unordered_set>

#include "platform/linux/faults.h"
#include "platform/platform.h"
#ifdef TONECUT_TEST_HOOKS
#include "platform/test_hooks.h"
#endif

#define TONECUT_EXPORT __attribute__((visibility("default")))

#if defined(__SANITIZE_ADDRESS__)
#define TONECUT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TONECUT_ASAN 1
#endif
#endif
#ifdef TONECUT_ASAN
#include <sanitizer/asan_interface.h>
#define TONECUT_POISON_MEMORY(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#else
#define TONECUT_POISON_MEMORY(address, size) ((void)(address), (void)(size))
#endif

namespace tonecut::platform_detail {
namespace {

#ifdef TONECUT_TEST_HOOKS
std::atomic<bool> faultFired{false};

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
          faultFired.store(true, std::memory_order_relaxed);
          return true;
        }
        return false;
      }
    }
    return false;
  }

 private:
  std::atomic<long> remaining_{0};
};

// One counter for each kind of Fault, in its order.
FaultCounter faultCounters[4];

std::atomic<size_t> liveHeapAllocations{0};
#endif

struct Block {
  unsigned char* data;
  size_t size;
  // A movable block of 0 bytes is allocated discarded, as on Windows: it
  // exists, has size 0 and cannot be locked.
  bool discarded;
  std::atomic<long> lockCount{0};
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<uintptr_t, Block*> blocks;
#ifdef TONECUT_TEST_HOOKS
  std::unordered_set<uintptr_t> refused;  // blocks that a test made refuse to lock
#endif
  uintptr_t nextHandle = 0x10000;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: hosts may free blocks at exit
  return *registry;
}

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kSmallPage = 4096;

// `bytes` (at least 1) from the C heap, to be released with free. Large
// buffers are aligned and advised; the advice is only a hint, and the
// allocation keeps its exact size, so the sanitizer's view of its end is the
// same as for any other.
void* AllocateBytes(size_t bytes) {
  if (bytes < kHugePage) return std::malloc(bytes);
  void* memory = nullptr;
  if (posix_memalign(&memory, kHugePage, bytes) != 0) return nullptr;
  const size_t advised =
      bytes <= SIZE_MAX - kSmallPage ? (bytes + kSmallPage - 1) / kSmallPage * kSmallPage : bytes;
  (void)madvise(memory, advised, MADV_HUGEPAGE);
  return memory;
}

// Looks a handle up; null for a freed or unknown one. The caller holds the
// registry's mutex.
Block* FindLocked(Registry& registry, HGLOBAL handle) {
  auto it = registry.blocks.find(reinterpret_cast<uintptr_t>(handle));
  return it == registry.blocks.end() ? nullptr : it->second;
}

}  // namespace

#ifdef TONECUT_TEST_HOOKS
bool FaultFires(Fault fault) { return faultCounters[static_cast<int>(fault)].Fire(); }
#endif

}  // namespace tonecut::platform_detail

using namespace tonecut::platform_detail;

extern "C" {

TONECUT_EXPORT HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (FaultFires(Fault::kGlobalAllocation)) return nullptr;
  auto* block = new (std::nothrow) Block;
  if (block == nullptr) return nullptr;
  // malloc(0) may yield null; keep one byte so that a zero-sized block exists.
  block->data = static_cast<unsigned char*>(AllocateBytes(bytes == 0 ? 1 : bytes));
  if (block->data == nullptr) {
    delete block;
    return nullptr;
  }
  // That byte is not part of the block: the address sanitizer reports a read
  // of it like any other access past a block's end.
  if (bytes == 0) TONECUT_POISON_MEMORY(block->data, 1);
  block->size = bytes;
  block->discarded = bytes == 0 && (flags & GMEM_MOVEABLE) != 0;
  if (flags & GMEM_ZEROINIT) std::memset(block->data, 0, bytes);
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  uintptr_t handle = registry.nextHandle;
  registry.nextHandle += 8;
  registry.blocks.emplace(handle, block);
  return reinterpret_cast<HGLOBAL>(handle);
}

TONECUT_EXPORT void* GlobalLock(HGLOBAL handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  Block* block = FindLocked(registry, handle);
  if (block == nullptr || block->discarded) return nullptr;
#ifdef TONECUT_TEST_HOOKS
  if (registry.refused.count(reinterpret_cast<uintptr_t>(handle)) != 0) return nullptr;
#endif
  if (FaultFires(Fault::kLock)) return nullptr;
  block->lockCount.fetch_add(1);
  return block->data;
}

TONECUT_EXPORT BOOL GlobalUnlock(HGLOBAL handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  Block* block = FindLocked(registry, handle);
  if (block == nullptr) return FALSE;
  long count = block->lockCount.load();
  if (count == 0) return FALSE;  // not locked: nothing to undo
  block->lockCount.store(count - 1);
  return count - 1 > 0 ? TRUE : FALSE;
}

TONECUT_EXPORT SIZE_T GlobalSize(HGLOBAL handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  Block* block = FindLocked(registry, handle);
  return block == nullptr ? 0 : block->size;
}

TONECUT_EXPORT HGLOBAL GlobalFree(HGLOBAL handle) {
  Block* block;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    block = FindLocked(registry, handle);
    if (block == nullptr) return handle;
    registry.blocks.erase(reinterpret_cast<uintptr_t>(handle));
#ifdef TONECUT_TEST_HOOKS
    registry.refused.erase(reinterpret_cast<uintptr_t>(handle));
#endif
  }
  std::free(block->data);
  delete block;
  return nullptr;
}

}  // extern "C"

namespace tonecut {

void* HeapAllocate(size_t bytes) {
  if (FaultFires(Fault::kHeapAllocation)) return nullptr;
  void* memory = AllocateBytes(bytes == 0 ? 1 : bytes);
#ifdef TONECUT_TEST_HOOKS
  if (memory != nullptr) liveHeapAllocations.fetch_add(1);
#endif
  return memory;
}

void* HeapAllocateZeroed(size_t bytes) {
  if (FaultFires(Fault::kHeapAllocation)) return nullptr;
  void* memory = std::calloc(bytes == 0 ? 1 : bytes, 1);
#ifdef TONECUT_TEST_HOOKS
  if (memory != nullptr) liveHeapAllocations.fetch_add(1);
#endif
  return memory;
}

void HeapRelease(void* memory) {
  if (memory == nullptr) return;
#ifdef TONECUT_TEST_HOOKS
  liveHeapAllocations.fetch_sub(1);
#endif
  std::free(memory);
}

#ifdef TONECUT_TEST_HOOKS
namespace testhooks {

void FailGlobalAllocation(long k) { faultCounters[static_cast<int>(Fault::kGlobalAllocation)].Arm(k); }
void FailHeapAllocation(long k) { faultCounters[static_cast<int>(Fault::kHeapAllocation)].Arm(k); }
void FailLock(long k) { faultCounters[static_cast<int>(Fault::kLock)].Arm(k); }
void FailThreadStart(long k) { faultCounters[static_cast<int>(Fault::kThreadStart)].Arm(k); }

void RefuseLock(HGLOBAL block) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  if (FindLocked(registry, block) != nullptr) registry.refused.insert(reinterpret_cast<uintptr_t>(block));
}

void ClearFaults() {
  FailGlobalAllocation(0);
  FailHeapAllocation(0);
  FailLock(0);
  FailThreadStart(0);
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.refused.clear();
  }
  faultFired.store(false);
}

bool FaultFired() { return faultFired.load(); }

size_t LiveGlobalBlocks() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  return registry.blocks.size();
}

size_t LiveHeapAllocations() { return liveHeapAllocations.load(); }

long LockCount(HGLOBAL handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  Block* block = FindLocked(registry, handle);
  return block == nullptr ? -1 : block->lockCount.load();
}

}  // namespace testhooks
#endif  // TONECUT_TEST_HOOKS
}  // namespace tonecut
