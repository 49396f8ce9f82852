// Gathering one channel of 24-bit pixels (blue, green, red) into pixel order
// with byte shuffles: sixteen pixels (48 bytes in three 16-byte vectors), or
// thirty-two with their first sixteen in the low halves of three 32-byte
// vectors and the next sixteen in the high halves. The loaders' colour rule
// and the front ends' colour dropout share it.
#pragma once

#include "platform/cpu.h"

#if defined(TONECUT_X86_KERNELS)
#include <immintrin.h>

#include <cstdint>

#include "dib/shuffle_mask.h"

namespace tonecut {
namespace channel_gather {

// Part `part` of the input supplies output byte i when input byte 3i +
// channel lies in it; 0x80 clears the other bytes.
constexpr ShuffleMask MakeChannelMask(int channel, int part) {
  ShuffleMask mask{};
  for (int i = 0; i < 16; ++i) {
    const int at = 3 * i + channel - 16 * part;
    mask.bytes[i] = at >= 0 && at < 16 ? static_cast<uint8_t>(at) : 0x80;
  }
  return mask;
}
inline constexpr ShuffleMask kChannelMasks[3][3] = {
    {MakeChannelMask(0, 0), MakeChannelMask(0, 1), MakeChannelMask(0, 2)},
    {MakeChannelMask(1, 0), MakeChannelMask(1, 1), MakeChannelMask(1, 2)},
    {MakeChannelMask(2, 0), MakeChannelMask(2, 1), MakeChannelMask(2, 2)},
};

// The same masks twice, for shuffles of both 16-byte halves of a 32-byte
// vector, which shuffle within their own half.
struct alignas(32) WideShuffleMask {
  uint8_t bytes[32];
};
constexpr WideShuffleMask Widen(const ShuffleMask& mask) {
  WideShuffleMask wide{};
  for (int i = 0; i < 32; ++i) wide.bytes[i] = mask.bytes[i % 16];
  return wide;
}
inline constexpr WideShuffleMask kWideChannelMasks[3][3] = {
    {Widen(kChannelMasks[0][0]), Widen(kChannelMasks[0][1]), Widen(kChannelMasks[0][2])},
    {Widen(kChannelMasks[1][0]), Widen(kChannelMasks[1][1]), Widen(kChannelMasks[1][2])},
    {Widen(kChannelMasks[2][0]), Widen(kChannelMasks[2][1]), Widen(kChannelMasks[2][2])},
};

}  // namespace channel_gather

// Channel `channel` (0 blue, 1 green, 2 red) of the sixteen pixels in a, b, c.
__attribute__((target("ssse3"))) inline __m128i GatherChannel(__m128i a, __m128i b, __m128i c, int channel) {
  const auto* masks = reinterpret_cast<const __m128i*>(channel_gather::kChannelMasks[channel]);
  return _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(a, _mm_load_si128(masks)), _mm_shuffle_epi8(b, _mm_load_si128(masks + 1))),
      _mm_shuffle_epi8(c, _mm_load_si128(masks + 2)));
}

// GatherChannel in both halves of a, b, c.
__attribute__((target("avx2"))) inline __m256i GatherChannelAvx2(__m256i a, __m256i b, __m256i c, int channel) {
  const auto* masks = reinterpret_cast<const __m256i*>(channel_gather::kWideChannelMasks[channel]);
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, _mm256_load_si256(masks)),
                                         _mm256_shuffle_epi8(b, _mm256_load_si256(masks + 1))),
                         _mm256_shuffle_epi8(c, _mm256_load_si256(masks + 2)));
}

// The three vectors of thirty-two pixels from `from` (96 bytes): pixels 0 to
// 15 in the low halves, 16 to 31 in the high halves.
__attribute__((target("avx2"))) inline void LoadThirtyTwoPixels(const uint8_t* from, __m256i* a, __m256i* b,
                                                                __m256i* c) {
  const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  *a = _mm256_inserti128_si256(_mm256_castsi128_si256(load(from)), load(from + 48), 1);
  *b = _mm256_inserti128_si256(_mm256_castsi128_si256(load(from + 16)), load(from + 64), 1);
  *c = _mm256_inserti128_si256(_mm256_castsi128_si256(load(from + 32)), load(from + 80), 1);
}

}  // namespace tonecut

#endif  // TONECUT_X86_KERNELS
