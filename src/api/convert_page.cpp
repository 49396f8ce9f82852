#include "api/convert_page.h"

#include <cstring>

#include "binarize/binarizer.h"
#include "binarize/error_word.h"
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

bool CopiesBinaryInput(const ConversionRequest& request) { return request.kind == CallKind::kMakeBinaryImage; }

bool CopiedAsIs(const DibHeader& header, size_t blockSize) {
  return blockSize >= kDibHeaderSize && header.biBitCount == 1;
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
  if (!CopiedAsIs(ReadDibHeader(input), size)) {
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

bool SetUpBinarizer(const ConversionRequest& request, Binarizer* binarizer) {
  const bool explicitMode = request.kind == CallKind::kMakeBinaryImage;
  binarizer->SetMode(explicitMode ? request.mode : 2, explicitMode ? request.value : 0, request.adjoinDiffLevel,
                     request.bwLevel);
  binarizer->variant = request.variant;
  return binarizer->unsupported == 0;
}

bool TakesGreyRule(const ConversionRequest& request) {
  return request.kind == CallKind::kGrey || request.greyPage;
}

HGLOBAL ConvertPage(HGLOBAL dib, const ConversionRequest& request, ProgressSink* progress, WORD* err,
                    TuningSource tuning) {
  if (CopiesBinaryInput(request)) {
    bool handled = false;
    HGLOBAL copy = CopyBinaryInput(dib, err, &handled);
    if (handled) return copy;
  }
  ConversionRequest settled = request;
  if (tuning == TuningSource::kSettings) ReadTuningLevels(&settled.adjoinDiffLevel, &settled.bwLevel);

  // Without an error word of the caller's, the driver's word still has to
  // start from a known value.
  WORD scratch = 0;
  WORD* word = err != nullptr ? err : &scratch;
  Binarizer binarizer(progress);
  if (!SetUpBinarizer(settled, &binarizer)) {
    *word = 101;
    return nullptr;
  }
  HGLOBAL result = binarizer.Convert(dib, TakesGreyRule(settled) ? 1 : 0, word);
  MapErrorWord(word);
  return result;
}

}  // namespace tonecut
