// The steps around the conversion that the tool offers for cleaner pages:
// speck removal on a converted page, colour dropout, cleaning a grey page,
// and whole conversions with the page options beside the plain one.
#include <chrono>
#include <cstring>
#include <vector>

#include "api/convert_page.h"
#include "cleanup/clean.h"
#include "cleanup/page_options.h"
#include "bench_common.h"
#include "cleanup/speck_removal.h"
#include "binarize/output_bitmap.h"
#include "dib/dib_header.h"
#include "dib/layout.h"
#include "cleanup/dropout.h"

namespace tonecut::bench {
namespace {

// Builds the request behind every conversion here, so that the runs differ in the margin and not
// in the rest. The despeckling runs pass 8 or 5, the whole conversions 8.
ConversionRequest Request(int32_t adjoinDiffLevel) {
  ConversionRequest request;
  // The grey pages go through the colour call as well, which keeps the two formats comparable.
  request.kind = CallKind::kColour;
  request.adjoinDiffLevel = adjoinDiffLevel;
  request.bwLevel = 5;
  return request;
}

// The converted page's rows, to despeckle copies of.
struct ConvertedRows {
  // Empty when the conversion failed; callers must test this before they use the sizes.
  std::vector<uint8_t> rows;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
};

// Works once per run, before the timed loop. The rows are copied into a vector so that the output
// block can be freed here and need not outlive the call.
ConvertedRows Convert(const Page& page, int32_t adjoinDiffLevel) {
  WORD err = 0;
  HGLOBAL output = ConvertPage(GetSharedPage(page).block, Request(adjoinDiffLevel), nullptr, &err);
  ConvertedRows converted;
  if (output == nullptr) return converted;
  const auto* block = static_cast<const uint8_t*>(GlobalLock(output));
  const DibHeader header = ReadDibHeader(block);
  converted.width = header.biWidth;
  converted.height = header.biHeight;
  converted.stride = OutputStride(header.biWidth);
  // The stride is widened before the multiplication, so the byte count is worked out in size_t and
  // not in 32 bits.
  converted.rows.assign(block + kOutputPixelOffset,
                        block + kOutputPixelOffset + static_cast<size_t>(converted.stride) * header.biHeight);
  // Unlocking and freeing come last, because `block` points into the output until the rows are
  // copied.
  GlobalUnlock(output);
  GlobalFree(output);
  return converted;
}

// RemoveSpecks on a fresh copy of the page each time; the copy is not timed.
// AdjoinDiffLevel 8 is the usual page, 5 the paper's noise turned to specks.
void RegisterDespeckle(const char* name, int32_t adjoinDiffLevel, int32_t largestSpeck) {
  // RegisterRun gives a name without a cache part, as this loop never flushes. TimeCalls would not
  // fit either: the copy has to happen in every iteration but outside the clock.
  RegisterRun(
      RunName("cleanup", name, kA4, PixelFormat::kGrey8), kA4, PixelFormat::kGrey8,
      [adjoinDiffLevel, largestSpeck](benchmark::State& state, const Page& page) {
        const ConvertedRows converted = Convert(page, adjoinDiffLevel);
        // Without rows there is nothing to despeckle, and the percentages below would divide by
        // zero pixels.
        if (converted.rows.empty()) {
          state.SkipWithError("the page did not convert");
          return;
        }
        std::vector<uint8_t> rows(converted.rows.size());
        int64_t removed = 0;
        for (auto _ : state) {
          // RemoveSpecks works in place. Without this fresh copy, the second iteration would get a
          // page whose specks are already gone.
          std::memcpy(rows.data(), converted.rows.data(), rows.size());
          const auto start = std::chrono::steady_clock::now();
          // Overwritten and not summed: every iteration starts from the same rows, so the last
          // result stands for one call.
          removed = RemoveSpecks(rows.data(), converted.width, converted.height, converted.stride, largestSpeck);
          benchmark::DoNotOptimize(rows.data());
          benchmark::ClobberMemory();
          state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        SetPageRates(state, page);
        // Starting with a double keeps the product out of 32-bit integers.
        const double pixels = double{1.0} * converted.width * converted.height;
        // Counts the ink before removal. Both percentages are shares of all pixels, not of the
        // ink: 50,000 black pixels on a page of 1,000,000 give 5.
        state.counters["ink%"] =
            100.0 * double(CountInk(converted.rows.data(), converted.width, converted.height, converted.stride)) /
            pixels;
        state.counters["removed%"] = 100.0 * double(removed) / pixels;
      });
}

// Measures the dropout step alone. The shared block is fetched before TimeCalls, so making it on
// first use is never timed.
void RegisterDropout() {
  RegisterPageRun("cleanup", "dropout.max", kA4, PixelFormat::kColour24, Cache::kWarm,
                  [](benchmark::State& state, const Page& page, Cache cache) {
                    HGLOBAL dib = GetSharedPage(page).block;
                    TimeCalls(
                        state, page, cache,
                        [dib] {
                          // The call needs somewhere to put its outcome, but the run does not look
                          // at it; a null result simply has nothing to release.
                          DropoutOutcome outcome = DropoutOutcome::kFailed;
                          return MakeDropoutPage(dib, ColourDropout::kMax, &outcome);
                        },
                        [](HGLOBAL grey) {
                          if (grey != nullptr) GlobalFree(grey);
                        });
                  });
}

// Cleaning the 8-bit grey page's rows into a buffer of their own, and
// measuring them alone (what the check of a nearly blank result costs).
void RegisterClean(const char* name, bool write) {
  RegisterRun(
      RunName("cleanup", name, kA4, PixelFormat::kGrey8), kA4, PixelFormat::kGrey8,
      [write](benchmark::State& state, const Page& page) {
        HGLOBAL dib = GetSharedPage(page).block;
        // Stays locked through the whole loop, since `rows` points into the block.
        const auto* block = static_cast<const uint8_t*>(GlobalLock(dib));
        const DibHeader header = ReadDibHeader(block);
        const DibMeasure layout = MeasureDib(header);
        const uint8_t* rows = block + layout.dataStart;
        const auto stride = static_cast<int32_t>(layout.stride);
        // Filled with zeros before the loop, so the faults of a new buffer are not charged to the
        // first timed call. The measuring run allocates it too but leaves it unused.
        std::vector<uint8_t> out(static_cast<size_t>(stride) * header.biHeight);
        CleanMeasure measure;
        for (auto _ : state) {
          const auto start = std::chrono::steady_clock::now();
          const bool ok =
              write ? CleanGreyPage(rows, header.biWidth, header.biHeight, stride, out.data(), stride, &measure)
                    : MeasureGreyPage(rows, header.biWidth, header.biHeight, stride, &measure);
          benchmark::DoNotOptimize(ok);
          benchmark::ClobberMemory();
          state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        // Ends only the lock taken above; the shared page holds its own for the rest of the
        // process.
        GlobalUnlock(dib);
        SetPageRates(state, page);
        // Read after the loop, so it shows what the last iteration measured.
        state.counters["gain"] = measure.Gain();
      });
}

// Whole conversions: ConvertPage, then the page options at their defaults
// (which add the counts for the warnings) and with each step.
void RegisterConversions(PixelFormat format) {
  // When `plain` is set, ConvertPage runs and `options` is ignored.
  struct Variant {
    const char* name;
    bool plain;
    PageOptions options;
  };
  // Each set starts from the defaults and changes one field, so its distance from options.default
  // is the cost of that step. `all` is the exception.
  PageOptions dropout, automatic, despeckle, all, clean, unchecked;
  dropout.dropout = ColourDropout::kMax;
  clean.clean = true;
  unchecked.checkResult = false;
  automatic.autoMethod = true;
  despeckle.despeckle = 4;
  // Takes over autoMethod, so this copy must come after that field is set. Cleaning is not part of
  // `all`.
  all = automatic;
  all.dropout = ColourDropout::kMax;
  all.despeckle = 4;
  const Variant variants[] = {{"plain", true, {}},
                              {"options.default", false, {}},
                              {"options.unchecked", false, unchecked},
                              {"options.clean", false, clean},
                              {"options.dropout", false, dropout},
                              {"options.auto", false, automatic},
                              {"options.despeckle4", false, despeckle},
                              {"options.all", false, all}};
  for (const Variant& variant : variants) {
    // The variant is captured by value, because the array is gone by the time the benchmarks run.
    RegisterPageRun("cleanup", variant.name, kA4, format, Cache::kWarm,
                    [variant](benchmark::State& state, const Page& page, Cache cache) {
                      HGLOBAL dib = GetSharedPage(page).block;
                      const ConversionRequest request = Request(8);
                      TimeCalls(
                          state, page, cache,
                          [&] {
                            WORD err = 0;
                            return variant.plain ? ConvertPage(dib, request, nullptr, &err)
                                                 : ConvertPageWithOptions(dib, request, variant.options, nullptr,
                                                                          &err, nullptr);
                          },
                          [](HGLOBAL output) {
                            if (output != nullptr) GlobalFree(output);
                          });
                    });
  }
}

}  // namespace

void RegisterCleanupRuns() {
  RegisterDespeckle("despeckle4", 8, 4);
  RegisterDespeckle("despeckle50", 8, 50);
  // Same speck size as the first run, so only the page differs.
  RegisterDespeckle("despeckle4.noisyMargin5", 5, 4);
  RegisterDropout();
  RegisterClean("clean", true);
  RegisterClean("measure", false);
  RegisterConversions(PixelFormat::kColour24);
  RegisterConversions(PixelFormat::kGrey8);
}

}  // namespace tonecut::bench
