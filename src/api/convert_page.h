// The core conversion behind the three entry points, with the settings given
// explicitly, so that the command-line tool and the benchmarks convert
// through exactly the code that a host's call runs.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "progress/progress.h"

namespace tonecut {

enum class CallKind {
  kColour,           // ColorToBinary: mode 2, colour level rule
  kGrey,             // GrayToBinary: mode 2, grey level rule
  kMakeBinaryImage,  // MakeBinaryImage: the caller's mode and value, colour level rule
};

struct ConversionRequest {
  CallKind kind = CallKind::kColour;
  uint32_t mode = 2;  // used by kMakeBinaryImage only
  int32_t value = 0;  // used by kMakeBinaryImage only
  int32_t adjoinDiffLevel = 8;
  int32_t bwLevel = 5;
};

// The settings as the entry points read them: "AdjoinDiffLevel" (default 8)
// first, then "BWLevel" (default 5), section "Options".
void ReadTuningLevels(int32_t* adjoinDiffLevel, int32_t* bwLevel);

// MakeBinaryImage's first steps: sets *err to 0, then locks `dib`. When it
// cannot be locked, *err is 1 and the result null with *handled true. When
// the page is 1-bit, the result is a copy of the whole block (null with *err 1
// when it cannot be made) and *handled is true. Otherwise *handled is false and
// the result null. `err` may be null.
HGLOBAL CopyBinaryInput(HGLOBAL dib, WORD* err, bool* handled);

// Where ConvertPage takes the tuning levels from: the request, or the
// settings store, read as the entry points read them (after the 1-bit copy
// and before the mode is looked at).
enum class TuningSource { kRequest, kSettings };

// The one sequence of every conversion, the entry points' included: for
// kMakeBinaryImage the 1-bit copy, then the tuning levels, the mode and the
// refusal of mode 3, the driver, and the mapping of the error word (1 becomes
// 101). `progress` may be null; `err` may be null.
HGLOBAL ConvertPage(HGLOBAL dib, const ConversionRequest& request, ProgressSink* progress, WORD* err,
                    TuningSource tuning = TuningSource::kRequest);

struct ConversionVariant;

namespace internal {

// ConvertPage after the 1-bit copy step, with the level rule given (non-zero:
// the grey rule) and an optional variant (null: exactly as the entry points
// convert). Used by ConvertPage and by the page options (page_options.h).
HGLOBAL ConvertWithVariant(HGLOBAL dib, const ConversionRequest& request, int greyFlag, ConversionVariant* variant,
                           ProgressSink* progress, WORD* err);

}  // namespace internal

}  // namespace tonecut
