// The three exported entry points.

#include "api/convert_page.h"
#include "progress/progress.h"
#include "tonecut/tonecut.h"

namespace tonecut::internal {
HGLOBAL ConvertWithMode(HGLOBAL dib, const ConversionRequest& request, ProgressSink* progress, WORD* err);
}  // namespace tonecut::internal

namespace {

using namespace tonecut;

// ColorToBinary and GrayToBinary: mode 2, progress to a window.
HGLOBAL ConvertForWindow(HGLOBAL dib, TonecutWindow progressWindow, CallKind kind, WORD* err) {
  WindowProgress progress(nullptr, static_cast<HWND>(progressWindow));
  ConversionRequest request;
  request.kind = kind;
  ReadTuningLevels(&request.adjoinDiffLevel, &request.bwLevel);
  return internal::ConvertWithMode(dib, request, &progress, err);
}

}  // namespace

extern "C" {

TONECUT_API TonecutBlock TONECUT_CALL ColorToBinary(TonecutBlock dib, TonecutWindow progressWindow,
                                                    unsigned short* err) {
  return ConvertForWindow(dib, progressWindow, CallKind::kColour, err);
}

TONECUT_API TonecutBlock TONECUT_CALL GrayToBinary(TonecutBlock dib, TonecutWindow progressWindow,
                                                   unsigned short* err) {
  return ConvertForWindow(dib, progressWindow, CallKind::kGrey, err);
}

TONECUT_API TonecutBlock TONECUT_CALL MakeBinaryImage(TonecutBlock dib, unsigned int mode, int value,
                                                      ProgressCallback progressCallback,
                                                      unsigned short* err) {
  // 1-bit input is copied before any setting is read or the mode looked at.
  bool handled = false;
  HGLOBAL copy = CopyBinaryInput(dib, err, &handled);
  if (handled) return copy;

  WindowProgress progress(progressCallback, nullptr);
  ConversionRequest request;
  request.kind = CallKind::kMakeBinaryImage;
  request.mode = mode;
  request.value = value;
  ReadTuningLevels(&request.adjoinDiffLevel, &request.bwLevel);
  return internal::ConvertWithMode(dib, request, &progress, err);
}

}  // extern "C"
