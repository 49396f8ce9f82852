/*
 * Keeps one locked copy of each page for the cases to read, and turns a page's size and format
 * into run names and rate counters. GetSharedPage fills a slot on the first request for a page and
 * hands the same slot back afterwards; a mutex guards both steps. Slots are found by the address
 * of the Page, not by its contents, so callers must pass the same long-lived object each time.
 */
#include "bench_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace tonecut::bench {

const SharedPage& GetSharedPage(const Page& page) {
  static std::mutex mutex;
  static std::map<const Page*, SharedPage> shared;
  const std::lock_guard<std::mutex> lock(mutex);
  // Map nodes stay put when others are inserted, so the returned reference remains valid after the
  // lock is released.
  SharedPage& slot = shared[&page];
  if (slot.block == nullptr) {
    slot.block = GlobalAlloc(GMEM_MOVEABLE, page.dib.size());
    auto* bytes = slot.block != nullptr ? static_cast<uint8_t*>(GlobalLock(slot.block)) : nullptr;
    if (bytes == nullptr) {
      std::fprintf(stderr, "cannot allocate a block of %zu bytes\n", page.dib.size());
      std::abort();
    }
    std::memcpy(bytes, page.dib.data(), page.dib.size());
    slot.bytes = bytes;
    slot.size = page.dib.size();
    slot.rows = bytes + page.pixelOffset;
  }
  return slot;
}

std::string RunName(const char* family, const char* name, PageSize size, PixelFormat format) {
  return std::string(family) + "/" + name + "/" + size.name + "/" + FormatName(format);
}

std::string RunName(const char* family, const char* name, PageSize size, PixelFormat format, Cache cache) {
  return RunName(family, name, size, format) + (cache == Cache::kCold ? "/cold" : "/warm");
}

void SetPageRates(benchmark::State& state, const Page& page) {
  // The leading 1.0 makes the whole product a double, so large pages cannot overflow an integer.
  // 2000 x 3000 pixels give 6 Mpx per iteration; at 3 ms each the counter reads 2000.
  const double pixels = double{1.0} * page.size.width * page.size.height;
  state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.dib.size()));
}

}  // namespace tonecut::bench
