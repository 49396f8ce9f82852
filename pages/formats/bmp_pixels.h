// BMP files whose pixels the library does not take as they are stored: 16
// and 32 bits per pixel (plain, BI_BITFIELDS or BI_ALPHABITFIELDS, with a
// header of 40 bytes or longer) and the 12-byte OS/2 core header. They are
// remade into the pages the other readers make: 24 bits, transparency
// composited on white; an 8-bit page with the palette of a core header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/bmp_file.h"
#include "formats/page_formats.h"

namespace tonecut::pages {

// Whether LoadBmp hands the file at `dib` (the bytes after the 14-byte file
// header, `dibSize` of them, at least 4) to LoadBmpPixels: a core header,
// 16 or 32 bits, or bit fields. With `asStored`, a plain (BI_RGB) 16- or
// 32-bit file is left to LoadBmp, which keeps its pixels as they are.
bool IsRemadeBmp(const uint8_t* dib, size_t dibSize, bool asStored);

// Reads such a file into `page`. Without `asStored`, into a packed DIB that
// the library converts:
//   - 16 and 32 bits: 24 bits, each channel scaled from its mask's width to
//     8 bits and rounded; plain 16-bit files are 5-5-5 and plain 32-bit files
//     8-8-8 with the top byte unused. An alpha mask (in a header of 56 bytes
//     or more with BI_BITFIELDS, or with BI_ALPHABITFIELDS) is composited on
//     white, unless every pixel's alpha is 0: writers that leave the alpha
//     channel empty would otherwise give a blank page.
//   - the core header: 1, 4 and 8 bits become 8 bits with the file's palette
//     in a 256-entry table (unused entries black), 24 bits stays 24 bits.
// Either way the page is bottom-up with a 40-byte header and the file's
// resolution, and `page->stored` is the file's own header. With `asStored`, the DIB as the file stores it (header, any
// bit masks after it, colour table, rows in stored order) so that an entry
// point refuses what it refuses (masks are not checked then); `page->header` then gives a core header's
// fields in their 40-byte places. `page->header` is the block's header
// otherwise. False, with no block and `reason` in plain words, for a file
// that cannot be read so: masks that are not one run of bits within the
// pixel, other bit counts or compressions, a pixel data offset outside the
// file or inside the header and masks, rows beyond the file, or a page over
// the limits.
bool LoadBmpPixels(const uint8_t* file, size_t size, const formats::DecodeLimits& limits, bool asStored,
                   LoadedPage* page, std::string* reason);

}  // namespace tonecut::pages
