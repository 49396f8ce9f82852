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

// The shared page as a BMP file in memory: a 14-byte file header before the DIB.
std::vector<uint8_t> MakeBmpFile(const Page& page) {
  const SharedPage& shared = GetSharedPage(page);
  std::vector<uint8_t> file(14 + shared.size);
  const uint32_t size = static_cast<uint32_t>(file.size());
  const uint32_t offset = static_cast<uint32_t>(14 + page.pixelOffset);
  file[0] = 'B';
  file[1] = 'M';
  std::memcpy(&file[2], &size, 4);
  std::memcpy(&file[10], &offset, 4);
  std::memcpy(&file[14], shared.bytes, shared.size);
  return file;
}

PIX* ThresholdTiles(PIX* grey) {
  PIX* binary = nullptr;
  pixOtsuAdaptiveThreshold(grey, kTile, kTile, 0, 0, kScoreFraction, nullptr, &binary);
  return binary;
}

void TimePage(benchmark::State& state, const Page& page, Cache cache) {
  const std::vector<uint8_t> file = MakeBmpFile(page);
  TimeCalls(
      state, page, cache,
      [&] {
        PIX* imported = pixReadMemBmp(file.data(), file.size());
        PIX* grey = page.format == PixelFormat::kColour24 ? pixConvertRGBToGray(imported, 0.0f, 0.0f, 0.0f)
                                                          : pixRemoveColormap(imported, REMOVE_CMAP_TO_GRAYSCALE);
        pixDestroy(&imported);
        PIX* binary = ThresholdTiles(grey);
        pixDestroy(&grey);
        return binary;
      },
      [](PIX* binary) { pixDestroy(&binary); });
}

}  // namespace

void RegisterLeptonicaRuns() {
  setMsgSeverity(L_SEVERITY_ERROR);
  for (Cache cache : {Cache::kCold, Cache::kWarm}) {
    RegisterPageRun("leptonica", "import+grey+tiledotsu64", kA4, PixelFormat::kColour24, cache, TimePage);
  }
  RegisterPageRun("leptonica", "import+grey+tiledotsu64", kA4, PixelFormat::kGrey8, Cache::kCold, TimePage);
}

}  // namespace tonecut::bench

#else

namespace tonecut::bench {
void RegisterLeptonicaRuns() {}
}  // namespace tonecut::bench

#endif
