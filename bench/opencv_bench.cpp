// OpenCV on the same pages, at two threads: grey conversion and one global
// Otsu threshold, or the local adaptive threshold, each followed by packing
// to 1 bit per pixel with vector compares on two threads (most significant
// bit leftmost, white set, as in the output bitmap). Every call reads the
// rows of the shared page block and allocates its grey image, its 0/255
// image and its packed result, as a program would for each page.
#include "bench_common.h"

#ifdef TONECUT_BENCH_OPENCV

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tonecut::bench {
namespace {

constexpr std::array<uint8_t, 256> MakeBitReversal() {
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    int r = 0;
    for (int bit = 0; bit < 8; ++bit) r |= ((v >> bit) & 1) << (7 - bit);
    table[v] = static_cast<uint8_t>(r);
  }
  return table;
}
constexpr std::array<uint8_t, 256> kBitReversal = MakeBitReversal();

// Packs rows of 0 / 255 values: pixels at or above 128 become set bits.
void PackRow(const uint8_t* in, int width, uint8_t* out) {
  int x = 0;
#if defined(__SSE2__)
  for (; width - x >= 16; x += 16) {
    const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)));
    out[x / 8] = kBitReversal[mask & 0xFF];
    out[x / 8 + 1] = kBitReversal[(mask >> 8) & 0xFF];
  }
#endif
  for (; x < width; x += 8) {
    int byte = 0;
    for (int k = 0; k < 8 && x + k < width; ++k) byte |= (in[x + k] >= 128 ? 0x80 : 0) >> k;
    out[x / 8] = static_cast<uint8_t>(byte);
  }
}

void PackRows(const cv::Mat& binary, uint8_t* packed, int packedStride) {
  cv::parallel_for_(cv::Range(0, binary.rows), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      PackRow(binary.ptr<uint8_t>(y), binary.cols, packed + static_cast<size_t>(y) * packedStride);
    }
  });
}

// The shared block's rows as OpenCV sees them, without a copy: colour pages
// as blue-green-red, grey pages as their indices (the colour table is the
// identity grey ramp).
cv::Mat WrapRows(const Page& page) {
  const int type = page.format == PixelFormat::kColour24 ? CV_8UC3 : CV_8UC1;
  return cv::Mat(page.size.height, page.size.width, type, const_cast<uint8_t*>(GetSharedPage(page).rows),
                 page.rowStride);
}

// What one call leaves: freed after the timing.
struct Result {
  cv::Mat grey;
  cv::Mat binary;
  std::unique_ptr<uint8_t[]> packed;
};

template <typename Threshold>
void TimeOpenCv(benchmark::State& state, const Page& page, Cache cache, Threshold threshold) {
  cv::setNumThreads(2);
  const cv::Mat rows = WrapRows(page);
  const int packedStride = (page.size.width + 31) / 32 * 4;
  const size_t packedBytes = static_cast<size_t>(packedStride) * page.size.height;
  TimeCalls(
      state, page, cache,
      [&] {
        auto result = std::make_unique<Result>();
        if (rows.channels() == 3) {
          cv::cvtColor(rows, result->grey, cv::COLOR_BGR2GRAY);
        } else {
          result->grey = rows;
        }
        threshold(result->grey, result->binary);
        result->packed.reset(new uint8_t[packedBytes]);
        PackRows(result->binary, result->packed.get(), packedStride);
        return result;
      },
      [](std::unique_ptr<Result>& result) { result.reset(); });
}

}  // namespace

void RegisterOpenCvRuns() {
  for (Cache cache : {Cache::kCold, Cache::kWarm}) {
    for (PixelFormat format : {PixelFormat::kColour24, PixelFormat::kGrey8}) {
      RegisterPageRun("opencv", "grey+otsu+pack", kA4, format, cache,
                      [](benchmark::State& state, const Page& page, Cache c) {
                        TimeOpenCv(state, page, c, [](const cv::Mat& grey, cv::Mat& binary) {
                          cv::threshold(grey, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
                        });
                      });
      RegisterPageRun("opencv", "grey+adaptive65+pack", kA4, format, cache,
                      [](benchmark::State& state, const Page& page, Cache c) {
                        TimeOpenCv(state, page, c, [](const cv::Mat& grey, cv::Mat& binary) {
                          cv::adaptiveThreshold(grey, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY,
                                                65, 10);
                        });
                      });
    }
  }
}

}  // namespace tonecut::bench

#else

namespace tonecut::bench {
void RegisterOpenCvRuns() {}
}  // namespace tonecut::bench

#endif
