// The memory floor: what touching the input page costs at the least. The
// conversions are measured against these runs on the same page.
#include <cstring>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bench_common.h"

namespace tonecut::bench {
namespace {

// One streaming read of bytes [begin, end): four independent accumulators
// so that the loads, not the adds, set the pace.
uint64_t ReadBytes(const uint8_t* begin, const uint8_t* end) {
#if defined(__SSE2__)
  __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
  const uint8_t* p = begin;
  for (; end - p >= 64; p += 64) {
    a = _mm_add_epi64(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    b = _mm_add_epi64(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    c = _mm_add_epi64(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
    d = _mm_add_epi64(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
  }
  const __m128i sum = _mm_add_epi64(_mm_add_epi64(a, b), _mm_add_epi64(c, d));
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sum);
  uint64_t total = lanes[0] + lanes[1];
#else
  uint64_t total = 0;
  const uint8_t* p = begin;
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    total += word;
  }
#endif
  for (; p < end; ++p) total += *p;
  return total;
}

void CopyPage(benchmark::State& state, const Page& page) {
  std::vector<uint8_t> destination(page.dib.size(), 1);  // touched before the timing
  for (auto _ : state) {
    std::memcpy(destination.data(), page.dib.data(), page.dib.size());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  SetPageRates(state, page);
}

void ReadPage(benchmark::State& state, const Page& page) {
  const uint8_t* begin = page.dib.data();
  for (auto _ : state) benchmark::DoNotOptimize(ReadBytes(begin, begin + page.dib.size()));
  SetPageRates(state, page);
}

// Two threads, each reading half, started and joined in every iteration as
// the conversion starts and joins its workers.
void ReadPageOnTwoThreads(benchmark::State& state, const Page& page) {
  const uint8_t* begin = page.dib.data();
  const uint8_t* middle = begin + page.dib.size() / 2;
  const uint8_t* end = begin + page.dib.size();
  for (auto _ : state) {
    uint64_t first = 0, second = 0;
    std::thread worker([&] { first = ReadBytes(begin, middle); });
    second = ReadBytes(middle, end);
    worker.join();
    benchmark::DoNotOptimize(first + second);
  }
  SetPageRates(state, page);
}

}  // namespace

void RegisterFloorRuns() {
  for (const PageSize& size : {kA5, kA4, kA3}) {
    for (PixelFormat format : {PixelFormat::kColour24, PixelFormat::kGrey8}) {
      RegisterPageRun("floor", "memcpy", size, format, CopyPage);
      RegisterPageRun("floor", "read", size, format, ReadPage);
    }
  }
  for (PixelFormat format : {PixelFormat::kColour24, PixelFormat::kGrey8}) {
    RegisterPageRun("floor", "read.2threads", kA4, format, ReadPageOnTwoThreads);
  }
  for (PixelFormat format : {PixelFormat::kPalette4, PixelFormat::kRle8}) {
    RegisterPageRun("floor", "memcpy", kA4, format, CopyPage);
  }
}

}  // namespace tonecut::bench
