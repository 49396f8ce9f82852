// Leptonica on the same pages: the 24-bit page read from memory as a BMP,
// converted to grey and thresholded with Otsu's method on 64 x 64 tiles; on
// the 8-bit page the tiled threshold alone.
#include "bench_common.h"

#ifdef TONECUT_BENCH_LEPTONICA

#include <leptonica/allheaders.h>

#include <cstring>
#include <vector>

namespace tonecut::bench {
namespace {

constexpr l_int32 kTile = 64;
constexpr l_float32 kScoreFraction = 0.1f;

// The page as a BMP file in memory: a 14-byte file header before the DIB.
std::vector<uint8_t> MakeBmpFile(const Page& page) {
  std::vector<uint8_t> file(14 + page.dib.size());
  const uint32_t size = static_cast<uint32_t>(file.size());
  const uint32_t offset = static_cast<uint32_t>(14 + page.pixelOffset);
  file[0] = 'B';
  file[1] = 'M';
  std::memcpy(&file[2], &size, 4);
  std::memcpy(&file[10], &offset, 4);
  std::memcpy(&file[14], page.dib.data(), page.dib.size());
  return file;
}

void ThresholdTiles(PIX* grey) {
  PIX* binary = nullptr;
  pixOtsuAdaptiveThreshold(grey, kTile, kTile, 0, 0, kScoreFraction, nullptr, &binary);
  benchmark::DoNotOptimize(binary);
  pixDestroy(&binary);
}

void TimeColourPage(benchmark::State& state, const Page& page) {
  const std::vector<uint8_t> file = MakeBmpFile(page);
  for (auto _ : state) {
    PIX* colour = pixReadMemBmp(file.data(), file.size());
    PIX* grey = pixConvertRGBToGray(colour, 0.0f, 0.0f, 0.0f);
    ThresholdTiles(grey);
    pixDestroy(&grey);
    pixDestroy(&colour);
  }
  SetPageRates(state, page);
}

void TimeGreyPage(benchmark::State& state, const Page& page) {
  const std::vector<uint8_t> file = MakeBmpFile(page);
  PIX* indexed = pixReadMemBmp(file.data(), file.size());
  PIX* grey = pixRemoveColormap(indexed, REMOVE_CMAP_TO_GRAYSCALE);
  pixDestroy(&indexed);
  for (auto _ : state) ThresholdTiles(grey);
  pixDestroy(&grey);
  SetPageRates(state, page);
}

}  // namespace

void RegisterLeptonicaRuns() {
  setMsgSeverity(L_SEVERITY_ERROR);
  RegisterPageRun("leptonica", "grey+tiledotsu64", kA4, PixelFormat::kColour24, TimeColourPage);
  RegisterPageRun("leptonica", "tiledotsu64", kA4, PixelFormat::kGrey8, TimeGreyPage);
}

}  // namespace tonecut::bench

#else

namespace tonecut::bench {
void RegisterLeptonicaRuns() {}
}  // namespace tonecut::bench

#endif
