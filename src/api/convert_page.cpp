#include "api/convert_page.h"

#include <cstring>

#include "api/error_word.h"
#include "api/route.h"
#include "binarize/binarizer.h"
#include "dib/dib_header.h"
#include "platform/scope_exit.h"
#include "settings/profile.h"

namespace tonecut {
namespace {

// The entry points show the caller 101 for the driver's 1 and 0 for anything else.
void MapErrorWord(WORD* err) {
  if (err != nullptr) *err = *err == 1 ? 101 : 0;
}

}  // namespace

void ReadTuningLevels(int32_t* adjoinDiffLevel, int32_t* bwLevel) {
  *adjoinDiffLevel = ReadProfileInt("Options", "AdjoinDiffLevel", 8);
  *bwLevel = ReadProfileInt("Options", "BWLevel", 5);
}

HGLOBAL CopyBinaryInput(HGLOBAL dib, WORD* err, bool* handled) {
  SetErrorWord(err, 0);
  *handled = true;
  const size_t size = GlobalSize(dib);
  const auto* input = static_cast<const uint8_t*>(GlobalLock(dib));
  if (input == nullptr) {
    SetErrorWord(err, 1);
    return nullptr;
  }
  const ScopeExit unlock([dib] { GlobalUnlock(dib); });
  // Too short to hold a header: refused before any field is read.
  if (size < kDibHeaderSize) return nullptr;
  if (!CopiedAsIs(ReadDibHeader(input))) {
    *handled = false;
    return nullptr;
  }

  // 1-bit input is handed back as a copy of the whole block, whatever it holds.
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  void* destination = copy != nullptr ? GlobalLock(copy) : nullptr;
  if (destination == nullptr) {
    if (copy != nullptr) GlobalFree(copy);
    SetErrorWord(err, 1);
    return nullptr;
  }
  std::memcpy(destination, input, size);
  GlobalUnlock(copy);
  return copy;
}

namespace internal {

HGLOBAL ConvertWithVariant(HGLOBAL dib, const ConversionRequest& request, int greyFlag, ConversionVariant* variant,
                           ProgressSink* progress, WORD* err) {
  // Without an error word of the caller's, the driver's word still has to
  // start from a known value.
  WORD scratch = 0;
  WORD* word = err != nullptr ? err : &scratch;

  Binarizer binarizer(progress);
  const bool explicitMode = request.kind == CallKind::kMakeBinaryImage;
  binarizer.SetMode(explicitMode ? request.mode : 2, explicitMode ? request.value : 0, request.adjoinDiffLevel,
                    request.bwLevel);
  if (binarizer.unsupported != 0) {
    *word = 101;
    return nullptr;
  }
  binarizer.variant = variant;
  HGLOBAL result = binarizer.Convert(dib, greyFlag, word);
  MapErrorWord(word);
  return result;
}

}  // namespace internal

HGLOBAL ConvertPage(HGLOBAL dib, const ConversionRequest& request, ProgressSink* progress, WORD* err,
                    TuningSource tuning) {
  if (request.kind == CallKind::kMakeBinaryImage) {
    bool handled = false;
    HGLOBAL copy = CopyBinaryInput(dib, err, &handled);
    if (handled) return copy;
  }
  ConversionRequest settled = request;
  if (tuning == TuningSource::kSettings) ReadTuningLevels(&settled.adjoinDiffLevel, &settled.bwLevel);
  return internal::ConvertWithVariant(dib, settled, request.kind == CallKind::kGrey ? 1 : 0, nullptr, progress,
                                      err);
}

}  // namespace tonecut
