// The pages of an input file of any format the tool reads, one at a time, as
// packed DIB blocks: BMP through the tool's own reader, TIFF, PNG and PNM
// through the page-formats library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "bmp_file.h"
#include "page_formats.h"

namespace tonecut::tool {

// Called once per page, in file order, with the number of the page (from 1).
// The callee owns `page.block` and frees it. Returning false stops the file
// with `*reason` as the callee left it.
using PageVisitor = std::function<bool(LoadedPage page, int number, std::string* reason)>;

// Recognises the format of the `size` bytes of `file` from their first bytes
// (into `*format`) and hands every page to `visit`, each in a movable block
// of exactly its size. Only one page is held at a time, besides what the
// visitor keeps. False, with `reason` in plain words, for a file that cannot
// be read (the pages before the fault have been visited) or when `visit`
// returns false.
bool VisitPages(const uint8_t* file, size_t size, const PageVisitor& visit, formats::PageFormat* format,
                std::string* reason);

}  // namespace tonecut::tool
