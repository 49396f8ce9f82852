// The conversion driver: every conversion passes through Binarizer::Convert.

#include <cstdint>

#include "api/route.h"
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

}  // namespace

HGLOBAL Binarizer::Convert(HGLOBAL dib, int greyFlag, WORD* err) {
  const size_t inputSize = GlobalSize(dib);
  const auto* input = static_cast<const uint8_t*>(GlobalLock(dib));
  if (input == nullptr) {
    SetErrorWord(err, 1);
    return nullptr;
  }
  // A block that cannot even hold the header is not read at all.
  const DibHeader inputHeader = inputSize >= kDibHeaderSize ? ReadDibHeader(input) : DibHeader{};
  const Route route = ChooseRoute(inputHeader, inputSize, *this, greyFlag);
  if (route.kind == RouteKind::kRefuse) {
    // RLE data without a copy is reported; every other refusal is the
    // not-ready case, which leaves the error word as it was.
    if (route.refusal == Refusal::kCannotExpand) SetErrorWord(err, 1);
    GlobalUnlock(dib);
    return nullptr;
  }

  HGLOBAL expanded = nullptr;
  if (route.expands) {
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
  if (const auto* sourceBlock = static_cast<const uint8_t*>(GlobalLock(source))) {
    ready = levelImage.Init(sourceBlock) != 0;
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

  const bool ran = route.kind == RouteKind::kBlocks ? BinarizeBlocks(source, levelImage, output, greyFlag)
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
