// The pages of an input file of any format the tool reads, one at a time, as
// packed DIB blocks: BMP through bmp_file.h, TIFF, PNG, PNM and JPEG
// through the page-formats library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "formats/bmp_file.h"
#include "formats/page_formats.h"

namespace tonecut::pages {

// Called once per page, in file order, with the number of the page (from 1).
// The callee owns `page.block` and frees it. Returning false stops the file
// with `*reason` as the callee left it.
using PageVisitor = std::function<bool(LoadedPage page, int number, std::string* reason)>;

// The reader of every input format: recognises the format of the `size`
// bytes of `file` from their first bytes (into `*format`) and hands every
// page to `visit` as soon as it is decoded, each in a movable block of
// exactly its size, so that a visitor that converts and writes each page
// before returning holds one page at a time. Pages over the limits are
// refused from their header (formats::DecodeLimits), and the size of the
// page being read is in `limits.width` and `limits.height` when given.
// False, with `reason` in plain words, for a file that cannot be read (the
// pages before the fault have been visited) or when `visit` returns false.
// A failed allocation of the decoders is thrown as std::bad_alloc, with
// nothing of theirs left allocated. `bmpRows` says how a top-down BMP comes
// out (LoadBmp). With `bmpRest` non-null, a BMP file's bytes are its 14-byte
// file header and `*bmpRest` the rest (LoadBmpRest, which takes the block).
bool VisitPages(const uint8_t* file, size_t size, const formats::DecodeLimits& limits, const PageVisitor& visit,
                formats::PageFormat* format, std::string* reason, BmpRows bmpRows = BmpRows::kBottomUp,
                HGLOBAL* bmpRest = nullptr);

}  // namespace tonecut::pages
