#include "bench_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tonecut::bench {

HGLOBAL MakePageBlock(const Page& page) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, page.dib.size());
  void* bytes = block != nullptr ? GlobalLock(block) : nullptr;
  if (bytes == nullptr) {
    std::fprintf(stderr, "cannot allocate a block of %zu bytes\n", page.dib.size());
    std::abort();
  }
  std::memcpy(bytes, page.dib.data(), page.dib.size());
  GlobalUnlock(block);
  return block;
}

std::string RunName(const char* family, const char* name, PageSize size, PixelFormat format) {
  return std::string(family) + "/" + name + "/" + size.name + "/" + FormatName(format);
}

void SetPageRates(benchmark::State& state, const Page& page) {
  const double pixels = double{1.0} * page.size.width * page.size.height;
  state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.dib.size()));
}

}  // namespace tonecut::bench
