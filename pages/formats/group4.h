// CCITT Group 4 (T.6) coding of a bilevel page, written here over whole runs
// of each row rather than pixel by pixel: the data of a TIFF strip with
// Compression 4 (FillOrder 1, no T6 options) or of a PDF image under
// CCITTFaxDecode with K -1, ending with the end-of-facsimile-block code.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/page_builder.h"

namespace tonecut::formats::detail {

// Appends the Group 4 data of `page` (set bits black) to `data`: every row
// coded against the one above it (an all-white row above the first), modes
// chosen as T.6 gives them, then two EOL codes, the last byte padded with 0
// bits. Pages of any size; nothing fails.
void EncodeGroup4Rows(const InkPage& page, std::vector<uint8_t>* data);

}  // namespace tonecut::formats::detail
