// The three exported entry points: each builds its progress reporter and its
// request, and runs the one conversion sequence of ConvertPage with the
// settings read from the settings store.

#include "api/convert_page.h"
#include "progress/progress.h"
#include "tonecut/tonecut.h"

using namespace tonecut;

namespace {

// ColorToBinary and GrayToBinary: mode 2, progress to a window.
HGLOBAL ConvertForWindow(HGLOBAL dib, TonecutWindow progressWindow, CallKind kind, WORD* err) {
  WindowProgress progress(nullptr, static_cast<HWND>(progressWindow));
  ConversionRequest request;
  request.kind = kind;
  return ConvertPage(dib, request, &progress, err, TuningSource::kSettings);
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
                                                      ProgressCallback progressCallback, unsigned short* err) {
  // The 1-bit copy comes first in ConvertPage, before any setting is read or
  // the mode looked at.
  WindowProgress progress(progressCallback, nullptr);
  ConversionRequest request;
  request.kind = CallKind::kMakeBinaryImage;
  request.mode = mode;
  request.value = value;
  return ConvertPage(dib, request, &progress, err, TuningSource::kSettings);
}

}  // extern "C"
