// What every benchmark of this program shares: the pages, their global
// memory blocks, the rate counters and the naming of the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "pages.h"
#include "platform/platform.h"

namespace tonecut::bench {

// A movable global block holding the page's packed DIB, unlocked; the
// caller frees it. Aborts the program when it cannot be made.
HGLOBAL MakePageBlock(const Page& page);

// Runs are named family/case/size/format, e.g. "tonecut/ColorToBinary/A4/rgb24".
std::string RunName(const char* family, const char* name, PageSize size, PixelFormat format);

// Megapixels per second and input bytes per second of one page per iteration.
void SetPageRates(benchmark::State& state, const Page& page);

// Registers `run(state, page)` as a real-time benchmark under RunName. The
// page is drawn when a run first needs it, outside the timed loop.
template <typename Function>
benchmark::internal::Benchmark* RegisterPageRun(const char* family, const char* name, PageSize size,
                                                PixelFormat format, Function run) {
  return benchmark::RegisterBenchmark(
             RunName(family, name, size, format).c_str(),
             [run, size, format](benchmark::State& state) { run(state, GetPage(size, format)); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

void RegisterFloorRuns();
void RegisterTonecutRuns();
void RegisterOpenCvRuns();     // nothing when OpenCV was not found at configure time
void RegisterLeptonicaRuns();  // nothing when Leptonica was not found
void RegisterCleanupRuns();

}  // namespace tonecut::bench
