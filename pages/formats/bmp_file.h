// BMP files to packed DIB blocks and back: a BMP file is a 14-byte file
// header ("BM", file size, pixel data offset) in front of a DIB whose pixel
// data may stand anywhere after its colour table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dib/dib_header.h"
#include "formats/page_formats.h"
#include "platform/platform.h"

namespace tonecut::pages {

constexpr size_t kFileHeaderSize = 14;

// How a BMP comes out of LoadBmp: a top-down one (negative height) turned
// into the same page bottom-up, and pixels of other depths remade, as the
// library takes pages; or as stored, for --call to hand an entry point
// exactly what the file holds.
enum class BmpRows { kBottomUp, kAsStored };

struct LoadedPage {
  HGLOBAL block = nullptr;  // the packed DIB, unlocked; the caller frees it
  DibHeader header{};       // its first 40 bytes
  // The header as a BMP file stores it when the reader remade its pixels
  // (bmp_pixels.h), a core header's fields in their 40-byte places; biSize
  // 0 when the block keeps the file's pixels.
  DibHeader stored{};
};

// Builds a packed DIB (header, colour table and pixel data contiguous, in a
// movable block of exactly that size) from the `size` bytes of a BMP file.
// A top-down file (negative height, uncompressed) becomes the same page
// bottom-up: positive height, rows in the other order; with kAsStored it
// stays as it is, checked as the bottom-up page would be.
// Uncompressed pages take stride x height bytes of rows from the pixel data
// offset; RLE pages take biSizeImage bytes from there, cut at the end of the
// file. An RLE page whose biSizeImage is 0 or less takes the rest of the file,
// and the block's biSizeImage says how much that is. Returns false, with no block and
// `reason` in plain words, for anything that is not a readable BMP file: a
// pixel data offset outside the file or inside the header or colour table,
// a layout that the layout check refuses, or a compression other than none,
// RLE8 with 8 bits and RLE4 with 4 bits; and a page over the page-size limit
// of `limits`, checked from the header before anything is allocated.
// 16- and 32-bit files, bit fields and the 12-byte core header are read by
// LoadBmpPixels (bmp_pixels.h) into a page the library takes, or with
// BmpRows::kAsStored into the DIB as the file stores it.
bool LoadBmp(const uint8_t* file, size_t size, const formats::DecodeLimits& limits, LoadedPage* page,
             std::string* reason, BmpRows rows = BmpRows::kBottomUp);

// LoadBmp for a file read in two parts: its 14-byte file header and, in
// `*rest` (an unlocked movable block), every byte after it. Where those bytes
// are already the page LoadBmp would make (an uncompressed page whose
// pixels follow its colour table and end the file; a top-down one has its
// rows turned in place), the block becomes the page and no pixel is copied;
// any other file is joined and read by LoadBmp, with its reasons. Either way
// `*rest` is null on return, unless the joining copy could not be had
// (std::bad_alloc); the block is then still the caller's.
bool LoadBmpRest(const uint8_t fileHeader[kFileHeaderSize], HGLOBAL* rest, const formats::DecodeLimits& limits,
                 LoadedPage* page, std::string* reason, BmpRows rows = BmpRows::kBottomUp);

// Writes the file header for a locked packed DIB of `blockSize` bytes (the
// whole block, as GlobalSize reports it): bfSize 14 + blockSize and the pixel
// data right after the header and colour table. False when the block is too
// small to hold its own header and table, or too large for a BMP file.
bool MakeFileHeader(const uint8_t* block, size_t blockSize, uint8_t fileHeader[kFileHeaderSize]);

// The BMP file of the packed DIB of `size` bytes at `dib` (a whole block,
// as GlobalSize reports it): the file header of MakeFileHeader, then the DIB
// as it is. False with `*reason` for a block too small for its own header
// and table, or too large for a BMP file. The one writer of BMP files.
bool WriteBmpFile(const uint8_t* dib, size_t size, std::vector<uint8_t>* file, std::string* reason);

// Sets the resolution of the packed DIB in `block` (unlocked, at least a
// 40-byte header) to `dotsPerInchX` by `dotsPerInchY`, in its header and in
// `*header`. False when the block cannot be locked, or when its header is
// shorter than 40 bytes (a core header kept as stored has no such field).
bool SetResolution(HGLOBAL block, double dotsPerInchX, double dotsPerInchY, DibHeader* header);

}  // namespace tonecut::pages
