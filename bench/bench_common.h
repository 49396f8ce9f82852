// What every benchmark of this program shares: the pages and the one global
// block of each that every case reads, the cache flush, the timing of one
// call with its page faults, the rate counters and the naming of the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "measure.h"
#include "pages.h"
#include "platform/platform.h"

namespace tonecut::bench {

// The page's packed DIB in one movable global block, made on first use and
// kept, locked, for the rest of the process. tonecut converts the block, and
// the floor and the peers read the same bytes through `bytes`, so that every
// case reads the same rows from the same memory.
struct SharedPage {
  HGLOBAL block = nullptr;
  const uint8_t* bytes = nullptr;  // the locked block: header, table, rows
  size_t size = 0;
  const uint8_t* rows = nullptr;  // pixel row 0 (the RLE stream for rle8)
};
const SharedPage& GetSharedPage(const Page& page);

// Whether a run starts each timed call with flushed caches ("cold") or
// with what the previous call left ("warm").
enum class Cache { kCold, kWarm };

// Runs are named family/case/size/format/cache, e.g.
// "tonecut/ColorToBinary/A4/rgb24/cold"; the stage runs leave out the cache.
std::string RunName(const char* family, const char* name, PageSize size, PixelFormat format);
std::string RunName(const char* family, const char* name, PageSize size, PixelFormat format, Cache cache);

// Megapixels per second and input bytes per second of one page per iteration.
void SetPageRates(benchmark::State& state, const Page& page);

// The timed loop of a whole call: per iteration, flushes the caches (cold
// runs), times `call()` alone, then `release(result)` outside the timing.
// The call allocates and writes its own result. Reports the time by manual
// timing and the page faults per call (`faults`).
template <typename Call, typename Release>
void TimeCalls(benchmark::State& state, const Page& page, Cache cache, Call call, Release release) {
  int64_t faults = 0;
  for (auto _ : state) {
    if (cache == Cache::kCold) FlushCaches();
    const int64_t faultsBefore = PageFaults();
    const auto start = std::chrono::steady_clock::now();
    auto result = call();
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    faults += PageFaults() - faultsBefore;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    release(result);
  }
  state.counters["faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
  SetPageRates(state, page);
}

// Registers `run(state, page)` as a manually timed benchmark under RunName
// (with the cache variant when `cache` is given). The page is drawn when a
// run first needs it, outside the timing.
template <typename Function>
benchmark::internal::Benchmark* RegisterRun(const std::string& name, PageSize size, PixelFormat format,
                                            Function run) {
  auto* b = benchmark::RegisterBenchmark(
      name.c_str(), [run, size, format](benchmark::State& state) { run(state, GetPage(size, format)); });
  b->UseManualTime()->Unit(benchmark::kMillisecond);
  // Pages beyond A3 take long enough per call that a few calls suffice.
  if (int64_t{size.width} * size.height > int64_t{4000} * 5000) b->Iterations(3);
  return b;
}

template <typename Function>
benchmark::internal::Benchmark* RegisterPageRun(const char* family, const char* name, PageSize size,
                                                PixelFormat format, Cache cache, Function run) {
  return RegisterRun(RunName(family, name, size, format, cache), size, format,
                     [run, cache](benchmark::State& state, const Page& page) { run(state, page, cache); });
}

void RegisterFloorRuns();
void RegisterTonecutRuns();
void RegisterOpenCvRuns();     // nothing when OpenCV was not found at configure time
void RegisterLeptonicaRuns();  // nothing when Leptonica was not found
void RegisterCleanupRuns();

}  // namespace tonecut::bench
