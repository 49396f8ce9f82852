// tonecut itself: whole conversions through the same code as the entry
// points, one case through a real entry point, and each stage of the
// block-adaptive method on its own.
#include <tonecut/tonecut.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "api/convert_page.h"
#include "bench_common.h"
#include "binarize/binarizer.h"
#include "binarize/blocks.h"
#include "binarize/estimate.h"
#include "binarize/grid.h"
#include "binarize/output_bitmap.h"
#include "dib/layout.h"
#include "dib/level_image.h"
#include "dib/rle.h"
#include "memory_peak.h"

namespace tonecut::bench {
namespace {

// The settings an entry point reads when the settings library is missing,
// given explicitly so that no library is looked for per call.
constexpr int32_t kAdjoinDiffLevel = 8;
constexpr int32_t kBwLevel = 5;

ConversionRequest Request(CallKind kind, uint32_t mode = 2, int32_t value = 0) {
  ConversionRequest request;
  request.kind = kind;
  request.mode = mode;
  request.value = value;
  request.adjoinDiffLevel = kAdjoinDiffLevel;
  request.bwLevel = kBwLevel;
  return request;
}

// What a conversion may hold beyond its input: the level image, the output
// bitmap, the grid of the block-adaptive method and, for RLE input, the
// expanded copy, plus 64 KiB for the allocator's rounding and bookkeeping
// and the small objects of a call.
// A buffer of 2 MB and more starts on a 2 MB boundary inside an allocation
// 2 MB larger (so that its size is one the C library keeps between calls):
// address space that the buffer never writes.
double AlignmentSlack(double bytes) { return bytes >= double(2 << 20) ? double(2 << 20) : 0; }

double MemoryBudget(const Page& page, bool blocks) {
  const int64_t w = page.size.width;
  const int64_t h = page.size.height;
  const double levels = double((w + 4) * (h + 4));
  const double output = double(kOutputPixelOffset + h * OutputStride(page.size.width));
  double bytes = levels + AlignmentSlack(levels) + output + AlignmentSlack(output);
  bytes += 65536;
  if (blocks) {
    const BlockGeometry g = ComputeBlockGeometry(page.size.width, page.size.height);
    bytes += double((2 * int64_t{g.blockRows} + 3) * g.blockColumns * 2);
  }
  if (page.format == PixelFormat::kRle8) {
    const double expanded = double(page.pixelOffset + h * RowStride(8, page.size.width));
    bytes += expanded + AlignmentSlack(expanded);
  }
  return bytes;
}

// A whole conversion of the page's shared block: the call allocates its
// level image, grid and output and writes them inside the timing; the
// output is freed after it.
template <typename Call>
void TimeConversion(benchmark::State& state, const Page& page, Cache cache, bool blocks, Call call) {
  HGLOBAL dib = GetSharedPage(page).block;
  // One call outside the timing: checks that the page converts and measures
  // the memory it takes.
  const size_t before = ResetMemoryPeak();
  HGLOBAL first = call(dib);
  const size_t extra = MemoryPeak() - before;
  if (first == nullptr) {
    state.SkipWithError("the conversion returned no bitmap");
    return;
  }
  GlobalFree(first);
  TimeCalls(
      state, page, cache, [&] { return call(dib); }, [](HGLOBAL output) { GlobalFree(output); });
  if (MemoryTracked()) {
    state.counters["extraMB"] = double(extra) / 1e6;
    state.counters["mem/budget"] = double(extra) / MemoryBudget(page, blocks);
  }
}

void RegisterConversion(const char* name, ConversionRequest request, PageSize size, PixelFormat format,
                        Cache cache) {
  const bool blocks = request.kind != CallKind::kMakeBinaryImage || request.mode == 2;
  RegisterPageRun("tonecut", name, size, format, cache,
                  [request, blocks](benchmark::State& state, const Page& page, Cache c) {
                    TimeConversion(state, page, c, blocks, [&request](HGLOBAL dib) {
                      WORD err = 0;
                      return ConvertPage(dib, request, nullptr, &err);
                    });
                  });
}

// The block-adaptive method taken apart: everything its stages need, set up
// as the driver and BinarizeBlocks set it up, and each stage over the whole
// page on one thread (the method shares each stage between two workers).
class BlockStages {
 public:
  BlockStages(const Page& page, int greyFlag) : greyFlag_(greyFlag), binarizer_(nullptr) {
    dib_ = GetSharedPage(page).block;
    if (page.format == PixelFormat::kRle8) expanded_ = ExpandRle(dib_);
    source_ = expanded_ != nullptr ? expanded_ : dib_;
    const auto* header = static_cast<const uint8_t*>(GlobalLock(source_));
    const int ready = header != nullptr ? levelImage_.Init(header) : 0;
    if (header != nullptr) GlobalUnlock(source_);
    if (ready == 0) std::abort();
    binarizer_.SetMode(2, 0, kAdjoinDiffLevel, kBwLevel);
    width_ = levelImage_.header.biWidth;
    height_ = levelImage_.header.biHeight;
    geometry_ = ComputeBlockGeometry(width_, height_);
    estimates_.assign(static_cast<size_t>(geometry_.blockRows + 2) * geometry_.blockColumns, 0);
    thresholds_.assign(static_cast<size_t>(geometry_.blockRows + 1) * geometry_.blockColumns, 0);
    output_ = CreateOutputBitmap(levelImage_.header);
    auto* locked = output_ != nullptr ? static_cast<uint8_t*>(GlobalLock(output_)) : nullptr;
    if (locked == nullptr) std::abort();
    outPixels_ = locked + kOutputPixelOffset;
    outStride_ = OutputStride(width_);
  }
  ~BlockStages() {
    GlobalUnlock(output_);
    GlobalFree(output_);
    levelImage_.Release();
    if (expanded_ != nullptr) GlobalFree(expanded_);
  }
  BlockStages(const BlockStages&) = delete;
  BlockStages& operator=(const BlockStages&) = delete;

  void Expand() {
    HGLOBAL copy = ExpandRle(dib_);
    benchmark::DoNotOptimize(copy);
    GlobalFree(copy);
  }

  void Load() { levelImage_.LoadRows(source_, greyFlag_, 0, height_); }

  void Estimate() {
    const int32_t columns = geometry_.blockColumns;
    for (int32_t r = 0; r < geometry_.blockRows; ++r) {
      for (int32_t c = 0; c < columns; ++c) {
        const int32_t x0 = c * geometry_.blockWidth;
        const int32_t y0 = r * kBlockHeight;
        estimates_[static_cast<size_t>(r + 1) * columns + c] = EstimateBlockThreshold(
            levelImage_, x0, y0, x0 + geometry_.blockWidth - 1, y0 + kBlockHeight - 1, geometry_.blockPixels);
      }
    }
  }

  void Complete() {
    const int32_t rows = geometry_.blockRows;
    const int32_t columns = geometry_.blockColumns;
    for (int32_t k = 0; k < rows; ++k) {
      const RowPosition position = k == 0 ? FirstRow : k == rows - 1 ? LastRow : MiddleRow;
      CompleteThresholdRow(
          &thresholds_[static_cast<size_t>(k + 1) * columns], &thresholds_[static_cast<size_t>(k) * columns],
          columns, position, &estimates_[static_cast<size_t>(k + 1) * columns],
          &estimates_[static_cast<size_t>(k + 2) * columns], &estimates_[static_cast<size_t>(k) * columns]);
    }
  }

  // As the workers threshold: each block row in whole rows across the page,
  // one limit per column.
  void Threshold() {
    const int32_t rows = geometry_.blockRows;
    const int32_t columns = geometry_.blockColumns;
    const int32_t blockWidth = geometry_.blockWidth;
    limits_.resize(static_cast<size_t>(width_));
    for (int32_t r = 0; r < rows; ++r) {
      const int32_t y0 = r * kBlockHeight;
      const int32_t y1 = r == rows - 1 ? height_ - 1 : y0 + kBlockHeight - 1;
      const int16_t* cells = &thresholds_[static_cast<size_t>(r + 1) * columns];
      for (int32_t x = 0; x < width_; ++x) {
        const int32_t c = std::min(x / blockWidth, columns - 1);
        limits_[static_cast<size_t>(x)] =
            static_cast<uint8_t>(binarizer_.PlainLimit(r == 0 ? cells[0] : cells[c]));
      }
      binarizer_.StoreThresholdRows(levelImage_, outPixels_, outStride_, y0, y1, limits_.data(), 0);
    }
  }

 private:
  int greyFlag_;
  HGLOBAL dib_ = nullptr;  // the shared page, not ours to free
  HGLOBAL expanded_ = nullptr;
  HGLOBAL source_ = nullptr;
  LevelImage levelImage_;
  Binarizer binarizer_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  BlockGeometry geometry_{};
  std::vector<int16_t> estimates_;
  std::vector<int16_t> thresholds_;
  std::vector<uint8_t> limits_;
  HGLOBAL output_ = nullptr;
  uint8_t* outPixels_ = nullptr;
  int32_t outStride_ = 0;
};

enum class Stage { kExpand, kLoad, kEstimate, kComplete, kThreshold };

// Stages run warm, one after the other on the same buffers, on one thread.
void RegisterStage(const char* name, Stage stage, PageSize size, PixelFormat format, int greyFlag) {
  RegisterRun(RunName("stage", name, size, format), size, format,
              [stage, greyFlag](benchmark::State& state, const Page& page) {
                BlockStages stages(page, greyFlag);
                // Each stage starts from what the stages before it left.
                if (stage != Stage::kExpand && stage != Stage::kLoad) stages.Load();
                if (stage == Stage::kComplete || stage == Stage::kThreshold) stages.Estimate();
                if (stage == Stage::kThreshold) stages.Complete();
                TimeCalls(
                    state, page, Cache::kWarm,
                    [&] {
                      switch (stage) {
                        case Stage::kExpand: stages.Expand(); break;
                        case Stage::kLoad: stages.Load(); break;
                        case Stage::kEstimate: stages.Estimate(); break;
                        case Stage::kComplete: stages.Complete(); break;
                        case Stage::kThreshold: stages.Threshold(); break;
                      }
                      return 0;
                    },
                    [](int) {});
              });
}

}  // namespace

void RegisterTonecutRuns() {
  for (Cache cache : {Cache::kCold, Cache::kWarm}) {
    for (const PageSize& size : kPageSizes) {
      RegisterConversion("ColorToBinary", Request(CallKind::kColour), size, PixelFormat::kColour24, cache);
      RegisterConversion("GrayToBinary", Request(CallKind::kGrey), size, PixelFormat::kGrey8, cache);
    }
  }
  for (PixelFormat format : {PixelFormat::kGrey8, PixelFormat::kPalette4, PixelFormat::kRle8}) {
    RegisterConversion("ColorToBinary", Request(CallKind::kColour), kA4, format, Cache::kCold);
  }
  for (PixelFormat format : {PixelFormat::kPalette4, PixelFormat::kRle8}) {
    RegisterConversion("GrayToBinary", Request(CallKind::kGrey), kA4, format, Cache::kCold);
  }
  for (PixelFormat format : {PixelFormat::kColour24, PixelFormat::kGrey8}) {
    RegisterConversion("MakeBinaryImage.mode0", Request(CallKind::kMakeBinaryImage, 0, 0), kA4, format,
                       Cache::kCold);
    RegisterConversion("MakeBinaryImage.mode1", Request(CallKind::kMakeBinaryImage, 1, 8), kA4, format,
                       Cache::kCold);
  }

  // Through the exported function, settings lookup included.
  RegisterPageRun("tonecut", "entry.ColorToBinary", kA4, PixelFormat::kColour24, Cache::kCold,
                  [](benchmark::State& state, const Page& page, Cache cache) {
                    TimeConversion(state, page, cache, true, [](HGLOBAL dib) {
                      unsigned short err = 0;
                      return static_cast<HGLOBAL>(ColorToBinary(dib, nullptr, &err));
                    });
                  });

  for (PixelFormat format : {PixelFormat::kColour24, PixelFormat::kGrey8}) {
    const int greyFlag = format == PixelFormat::kGrey8 ? 1 : 0;
    RegisterStage("load", Stage::kLoad, kA4, format, greyFlag);
    RegisterStage("estimate", Stage::kEstimate, kA4, format, greyFlag);
    RegisterStage("complete", Stage::kComplete, kA4, format, greyFlag);
    RegisterStage("threshold", Stage::kThreshold, kA4, format, greyFlag);
  }
  // The stages of the page sizes around A4, for where the time per pixel goes.
  for (const PageSize& size : {kA5, kA3}) {
    for (Stage stage : {Stage::kLoad, Stage::kEstimate, Stage::kThreshold}) {
      const char* name = stage == Stage::kLoad ? "load" : stage == Stage::kEstimate ? "estimate" : "threshold";
      RegisterStage(name, stage, size, PixelFormat::kColour24, 0);
    }
  }
  // The grey page under the colour rule, whose table no single shuffle holds.
  RegisterStage("load.colourRule", Stage::kLoad, kA4, PixelFormat::kGrey8, 0);
  RegisterStage("load", Stage::kLoad, kA4, PixelFormat::kPalette4, 0);
  RegisterStage("expand", Stage::kExpand, kA4, PixelFormat::kRle8, 1);
}

}  // namespace tonecut::bench
