// The conversion driver: every conversion passes through Binarizer::Convert.

#include <cstdint>

#include "binarize/binarizer.h"
#include "binarize/blocks.h"
#include "binarize/output_bitmap.h"
#include "dib/dib_header.h"
#include "dib/layout.h"
#include "dib/level_image.h"
#include "dib/rle.h"

namespace tonecut {
namespace {

void SetErrorWord(WORD* err, WORD value) {
  if (err != nullptr) *err = value;
}

bool DepthAccepted(uint16_t bitCount, int greyFlag) {
  if (greyFlag != 0) return bitCount == 4 || bitCount == 8;
  return bitCount == 4 || bitCount == 8 || bitCount == 24;
}

}  // namespace

bool Binarizer::ExpandsButCannotConvert(const DibHeader& header) const {
  if (header.biWidth <= 0 || header.biHeight <= 0) return false;  // ExpandRle refuses these itself
  const int64_t stride = (int64_t{header.biBitCount} * header.biWidth + 31) / 32 * 4;
  const int64_t copySize = kDibHeaderSize + int64_t{ColorTableSize(header)} + stride * header.biHeight;
  if (copySize > INT32_MAX) return false;  // likewise
  const int64_t levelSize = (int64_t{header.biWidth} + 4) * (int64_t{header.biHeight} + 4);
  return levelSize > INT32_MAX ||
         (TakesBlocks(header) && !BlockGeometryFits(header.biWidth, header.biHeight));
}

bool Binarizer::TakesBlocks(const DibHeader& header) const {
  return useBlocks != 0 && header.biWidth >= kMinimumBlockPage && header.biHeight >= kMinimumBlockPage;
}

HGLOBAL Binarizer::Convert(HGLOBAL dib, int greyFlag, WORD* err) {
  const size_t inputSize = GlobalSize(dib);
  const auto* input = static_cast<const uint8_t*>(GlobalLock(dib));
  if (input == nullptr) {
    SetErrorWord(err, 1);
    return nullptr;
  }
  // A block that cannot even hold the header is not read at all.
  if (inputSize < kDibHeaderSize) {
    GlobalUnlock(dib);
    return nullptr;
  }

  HGLOBAL expanded = nullptr;
  const DibHeader inputHeader = ReadDibHeader(input);
  if (IsRle(inputHeader)) {
    // A page that could be expanded but not converted is refused (as not
    // ready) before its copy is made: a few bytes of RLE data could otherwise
    // have gigabytes allocated and cleared, only to be refused once expanded.
    if (ExpandsButCannotConvert(inputHeader)) {
      GlobalUnlock(dib);
      return nullptr;
    }
    expanded = ExpandRle(dib);
    if (expanded == nullptr) {
      SetErrorWord(err, 1);
      GlobalUnlock(dib);
      return nullptr;
    }
  }
  GlobalUnlock(dib);

  // Everything after the expansion reads the source, never the compressed input.
  HGLOBAL source = expanded != nullptr ? expanded : dib;
  LevelImage levelImage;
  bool ready = false;
  const size_t sourceSize = GlobalSize(source);
  if (const auto* sourceBlock = static_cast<const uint8_t*>(GlobalLock(source))) {
    const DibHeader header = ReadDibHeader(sourceBlock);
    ready = DepthAccepted(header.biBitCount, greyFlag) &&
            CheckDibLayout(sourceBlock, sourceSize, false) == LayoutProblem::kNone &&
            (!TakesBlocks(header) || BlockGeometryFits(header.biWidth, header.biHeight)) &&
            levelImage.Init(sourceBlock) != 0;
    GlobalUnlock(source);
  }

  // The not-ready case: the error word is left as it was.
  if (!ready) {
    if (expanded != nullptr) GlobalFree(expanded);
    levelImage.Release();
    return nullptr;
  }

  HGLOBAL output = CreateOutputBitmap(levelImage.header);
  if (output == nullptr) {
    SetErrorWord(err, 1);
    if (expanded != nullptr) GlobalFree(expanded);
    levelImage.Release();
    return nullptr;
  }
  SetErrorWord(err, 0);

  const bool ran = TakesBlocks(levelImage.header) ? BinarizeBlocks(source, levelImage, output, greyFlag)
                          : BinarizeGlobal(source, levelImage, output, greyFlag);

  if (expanded != nullptr) GlobalFree(expanded);
  levelImage.Release();
  // A method that could not run (its output or grid memory was missing) has
  // produced no page; returning the white bitmap would report a blank page as
  // a success.
  if (!ran) {
    GlobalFree(output);
    SetErrorWord(err, 1);
    return nullptr;
  }
  return output;
}

}  // namespace tonecut
