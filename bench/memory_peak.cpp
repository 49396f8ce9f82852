#include "memory_peak.h"

#include <atomic>

#ifdef TONECUT_BENCH_WRAP_MALLOC
#include <malloc.h>

// The link wraps malloc, calloc, realloc, posix_memalign and free
// (-Wl,--wrap=...): every call from our own objects comes here first and
// reaches the C library through __real_*.
extern "C" {
void* __real_malloc(size_t bytes);
void* __real_calloc(size_t count, size_t bytes);
void* __real_realloc(void* memory, size_t bytes);
int __real_posix_memalign(void** memory, size_t alignment, size_t bytes);
void __real_free(void* memory);
}

namespace {

std::atomic<size_t> held{0};
std::atomic<size_t> peak{0};

void Add(void* memory) {
  if (memory == nullptr) return;
  const size_t now = held.fetch_add(malloc_usable_size(memory)) + malloc_usable_size(memory);
  size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

void Remove(void* memory) {
  if (memory != nullptr) held.fetch_sub(malloc_usable_size(memory));
}

}  // namespace

extern "C" {
void* __wrap_malloc(size_t bytes) {
  void* memory = __real_malloc(bytes);
  Add(memory);
  return memory;
}
void* __wrap_calloc(size_t count, size_t bytes) {
  void* memory = __real_calloc(count, bytes);
  Add(memory);
  return memory;
}
void* __wrap_realloc(void* memory, size_t bytes) {
  Remove(memory);
  void* moved = __real_realloc(memory, bytes);
  // A failed realloc keeps the old block.
  Add(moved != nullptr || bytes == 0 ? moved : memory);
  return moved;
}
int __wrap_posix_memalign(void** memory, size_t alignment, size_t bytes) {
  const int result = __real_posix_memalign(memory, alignment, bytes);
  if (result == 0) Add(*memory);
  return result;
}
void __wrap_free(void* memory) {
  Remove(memory);
  __real_free(memory);
}
}

namespace tonecut::bench {
bool MemoryTracked() { return true; }
size_t ResetMemoryPeak() {
  const size_t now = held.load();
  peak.store(now);
  return now;
}
size_t MemoryPeak() { return peak.load(); }
}  // namespace tonecut::bench

#else

namespace tonecut::bench {
bool MemoryTracked() { return false; }
size_t ResetMemoryPeak() { return 0; }
size_t MemoryPeak() { return 0; }
}  // namespace tonecut::bench

#endif
