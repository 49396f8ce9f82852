// The conversion driver: every conversion passes through Binarizer::Convert.

#include <cstdint>
#include <utility>

#include "binarize/binarizer.h"
#include "binarize/error_word.h"
#include "binarize/route.h"
#include "binarize/output_bitmap.h"
#include "dib/dib_header.h"
#include "dib/level_image.h"
#include "dib/rle.h"
#include "platform/scope_exit.h"

namespace tonecut {

HGLOBAL Binarizer::Convert(HGLOBAL dib, int greyFlag, WORD* err) {
  HGLOBAL expanded = nullptr;
  LevelImage levelImage;
  HGLOBAL output = nullptr;  // freed here unless it passes to the caller
  const ScopeExit release([&] {
    if (expanded != nullptr) GlobalFree(expanded);
    levelImage.Release();
    if (output != nullptr) GlobalFree(output);
  });

  const size_t inputSize = GlobalSize(dib);
  const auto* input = static_cast<const uint8_t*>(GlobalLock(dib));
  if (input == nullptr) {
    SetErrorWord(err, 1);
    return nullptr;
  }
  // A block that cannot even hold the header is not read at all.
  const DibHeader inputHeader = inputSize >= kDibHeaderSize ? ReadDibHeader(input) : DibHeader{};
  const Route route = ChooseRoute(inputHeader, inputSize, *this, greyFlag != 0);
  if (route.kind != RouteKind::kRefuse && route.expands) expanded = ExpandRle(dib);
  GlobalUnlock(dib);
  // RLE data without a copy is reported; every other refusal is the not-ready
  // case, which leaves the error word as it was.
  if (route.refusal == Refusal::kCannotExpand ||
      (route.kind != RouteKind::kRefuse && route.expands && expanded == nullptr)) {
    SetErrorWord(err, 1);
    return nullptr;
  }
  if (route.kind == RouteKind::kRefuse) return nullptr;

  // Everything after the expansion reads the source, never the compressed input.
  HGLOBAL source = expanded != nullptr ? expanded : dib;
  bool ready = false;
  if (const auto* sourceBlock = static_cast<const uint8_t*>(GlobalLock(source))) {
    // Both methods load every row before they read a level, and the loads
    // clear the margin: the workers touch their own rows first.
    ready = levelImage.InitUnwritten(sourceBlock);
    GlobalUnlock(source);
  }
  if (!ready) return nullptr;  // not ready: the error word is left as it was

  // Both methods store every byte of every row (and return false, so that
  // the block is freed, when they cannot).
  output = CreateOutputBitmap(levelImage.header, OutputRows::kUnwritten);
  if (output == nullptr) {
    SetErrorWord(err, 1);
    return nullptr;
  }
  SetErrorWord(err, 0);

  const bool ran = route.kind == RouteKind::kBlocks ? BinarizeBlocks(source, levelImage, output, greyFlag)
                                                    : BinarizeGlobal(source, levelImage, output, greyFlag);
  // A method that could not run (its output or grid memory was missing) has
  // produced no page; returning the white bitmap would report a blank page as
  // a success.
  if (!ran) {
    SetErrorWord(err, 1);
    return nullptr;
  }
  return std::exchange(output, nullptr);
}

}  // namespace tonecut
