// Clean-up of a converted 1-bit page: small specks of ink removed, and the
// counts that tell a plainly wrong result from a page.
#pragma once

#include <cstdint>

namespace tonecut {

// Turns white every ink component (8-connected) of at most `largestSpeck`
// pixels in the 1-bit rows at `pixels` (`stride` bytes apart, `width` x
// `height` pixels, bit 0x80 first, a clear bit ink as in the output bitmap).
// Padding bits beyond `width` are neither read as ink nor written. One
// labelling pass over the rows joins runs of ink into components; the working
// memory is a few words per run of ink, never per pixel. Returns the number
// of pixels turned white, 0 when `largestSpeck` is 0 or less or nothing was
// removed, or -1 when the working memory cannot be had (the rows are then
// unchanged).
int64_t RemoveSpecks(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t largestSpeck);

// The number of ink pixels (clear bits) in the same kind of rows.
int64_t CountInk(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride);

}  // namespace tonecut
