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

// The copy goes to a buffer allocated and touched before the timing: the
// floor is the memory traffic alone, without the faults of a new buffer.
void CopyPage(benchmark::State& state, const Page& page, Cache cache) {
  const SharedPage& shared = GetSharedPage(page);
  std::vector<uint8_t> destination(shared.size, 1);
  TimeCalls(
      state, page, cache,
      [&] {
        std::memcpy(destination.data(), shared.bytes, shared.size);
        return destination.data();
      },
      [](uint8_t*) {});
}

void ReadPage(benchmark::State& state, const Page& page, Cache cache) {
  const SharedPage& shared = GetSharedPage(page);
  TimeCalls(
      state, page, cache, [&] { return ReadBytes(shared.bytes, shared.bytes + shared.size); }, [](uint64_t) {});
}

// Two threads, each reading half, started and joined in every call as the
// conversion starts and joins its workers.
void ReadPageOnTwoThreads(benchmark::State& state, const Page& page, Cache cache) {
  const SharedPage& shared = GetSharedPage(page);
  const uint8_t* begin = shared.bytes;
  const uint8_t* middle = begin + shared.size / 2;
  const uint8_t* end = begin + shared.size;
  TimeCalls(
      state, page, cache,
      [&] {
        uint64_t first = 0;
        std::thread worker([&] { first = ReadBytes(begin, middle); });
        const uint64_t second = ReadBytes(middle, end);
        worker.join();
        return first + second;
      },
      [](uint64_t) {});
}

}  // namespace

void RegisterFloorRuns() {
  for (const PageSize& size : kPageSizes) {
    for (PixelFormat format : {PixelFormat::kColour24, PixelFormat::kGrey8}) {
      RegisterPageRun("floor", "memcpy", size, format, Cache::kCold, CopyPage);
    }
  }
  for (PixelFormat format : {PixelFormat::kColour24, PixelFormat::kGrey8}) {
    RegisterPageRun("floor", "memcpy", kA4, format, Cache::kWarm, CopyPage);
    RegisterPageRun("floor", "read", kA4, format, Cache::kCold, ReadPage);
    RegisterPageRun("floor", "read.2threads", kA4, format, Cache::kCold, ReadPageOnTwoThreads);
  }
}

}  // namespace tonecut::bench
