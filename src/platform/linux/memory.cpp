// Global memory and heap working memory for the Linux build.
//
// Every global block is its own heap allocation, whose end is where the
// block's size ends, so that a sanitizer reports an access one byte past it.
// Memory comes from the C library's ordinary heap, which keeps what a call
// freed and hands it to the next call: a program that converts page after
// page touches fresh memory only while its heap grows, and nothing of ours
// is kept between calls. Buffers of 1 MB and more start on a 2 MB boundary
// and are advised for transparent huge pages up to their last whole one, so
// that where their memory is fresh they cost a few faults instead of one per
// 4 KiB. Handles are numbers from a counter that never repeats, looked up in
// a registry, so a freed or unknown handle is refused without touching any
// memory.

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

// Advises the pages of [memory, memory + bytes) for transparent huge pages;
// the kernel uses them for every 2 MB range inside that is still untouched.
// Only a hint: it changes no byte.
void AdviseHugePages(void* memory, size_t bytes) {
  const auto start = reinterpret_cast<uintptr_t>(memory) / kSmallPage * kSmallPage;
  const uintptr_t end = reinterpret_cast<uintptr_t>(memory) + bytes;
  (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Every buffer is preceded by the address that the C library handed out,
// which the release gives back.
struct Prefix {
  void* allocated;
  size_t unused;  // keeps the buffer on the C library's 16-byte alignment
};

// `bytes` (at least 1) from the C heap, cleared when `zeroed`, to be released
// with ReleaseBytes. A buffer of 1 MB and more (an A4 page's 1-bit output
// already) starts on a 2 MB boundary inside an allocation that holds it
// rounded up to whole 2 MB and 2 MB more, all of whose huge pages are
// advised: a few faults in fresh memory where there would be one per 4 KiB,
// for at most 2 MB more of it touched; its size is an ordinary one, which the
// C library keeps for the next call where an aligned allocation would be
// mapped and unmapped every time. The bytes after the buffer's end are
// poisoned, so the sanitizer's view of its end is the same as for any other.
void* AllocateBytes(size_t bytes, bool zeroed) {
  const bool huge = bytes >= kHugePage / 2;
  // Whole huge pages: the kernel maps a huge page only where the advised
  // range covers all of its 2 MB, so the last one is advised too.
  const size_t advised =
      huge && bytes <= SIZE_MAX - kHugePage ? (bytes + kHugePage - 1) / kHugePage * kHugePage : bytes;
  const size_t slack = sizeof(Prefix) + (huge ? kHugePage + (advised - bytes) : 0);
  if (bytes > SIZE_MAX - slack) return nullptr;
  const size_t total = bytes + slack;
  auto* allocated = static_cast<unsigned char*>(zeroed ? std::calloc(total, 1) : std::malloc(total));
  if (allocated == nullptr) return nullptr;
  unsigned char* memory = allocated + sizeof(Prefix);
  if (huge) {
    const auto at = reinterpret_cast<uintptr_t>(memory);
    memory += (kHugePage - at % kHugePage) % kHugePage;
    AdviseHugePages(memory, advised);
    TONECUT_POISON_MEMORY(memory + bytes, static_cast<size_t>(allocated + total - (memory + bytes)));
  }
  reinterpret_cast<Prefix*>(memory)[-1].allocated = allocated;
  return memory;
}

void ReleaseBytes(void* memory) {
  if (memory != nullptr) std::free(reinterpret_cast<Prefix*>(memory)[-1].allocated);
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
  block->data = static_cast<unsigned char*>(AllocateBytes(bytes == 0 ? 1 : bytes, false));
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
  ReleaseBytes(block->data);
  delete block;
  return nullptr;
}

}  // extern "C"

namespace tonecut {

void* HeapAllocate(size_t bytes) {
  if (FaultFires(Fault::kHeapAllocation)) return nullptr;
  void* memory = AllocateBytes(bytes == 0 ? 1 : bytes, false);
#ifdef TONECUT_TEST_HOOKS
  if (memory != nullptr) liveHeapAllocations.fetch_add(1);
#endif
  return memory;
}

void* HeapAllocateZeroed(size_t bytes) {
  if (FaultFires(Fault::kHeapAllocation)) return nullptr;
  void* memory = AllocateBytes(bytes == 0 ? 1 : bytes, true);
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
  ReleaseBytes(memory);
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
