// The conversion behind the three entry points, with the settings given
// explicitly, so that the command-line tool and the benchmarks convert
// through exactly the code that a host's call runs. A call becomes a request;
// the request is run through three steps, each decided here once: the 1-bit
// copy, the binarizer's set-up, the level rule. The front ends decide a
// request's route through the same three, in the same order
// (pages/call_route.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dib/dib_header.h"
#include "platform/platform.h"
#include "progress/progress.h"

namespace tonecut {

class Binarizer;
struct ConversionVariant;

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
  // Set by the front ends only; the entry points leave both as they are.
  // A page that the caller made grey (colour dropout) takes the grey level
  // rule whatever the kind of call.
  bool greyPage = false;
  // Not owned: the automatic choice of method (binarize/variant.h), or null.
  ConversionVariant* variant = nullptr;
};

// The settings as the entry points read them: "AdjoinDiffLevel" (default 8)
// first, then "BWLevel" (default 5), section "Options".
void ReadTuningLevels(int32_t* adjoinDiffLevel, int32_t* bwLevel);

// Step 1, the 1-bit copy. Whether the kind of call hands 1-bit input back as
// a copy (MakeBinaryImage, before it looks at anything else), and whether a
// page is such input: a block that holds a header, of a 1-bit page.
bool CopiesBinaryInput(const ConversionRequest& request);
bool CopiedAsIs(const DibHeader& header, size_t blockSize);

// The copy itself, as MakeBinaryImage makes it: sets *err to 0, then locks
// `dib`. When it cannot be locked, *err is 1 and the result null with
// *handled true. A block too short for a header is refused, null with
// *handled true, before any field is read. When CopiedAsIs, the result is a
// copy of the whole block (null with *err 1 when it cannot be made) and
// *handled is true. Otherwise *handled is false and the result null. `err`
// may be null.
HGLOBAL CopyBinaryInput(HGLOBAL dib, WORD* err, bool* handled);

// Step 2, the binarizer: the request's mode and value for MakeBinaryImage,
// mode 2 otherwise, with the request's tuning levels and variant. False when
// the mode is refused (mode 3): the call then fails with the error word 101.
bool SetUpBinarizer(const ConversionRequest& request, Binarizer* binarizer);

// Step 3, the level rule: whether the page is read by the grey rule.
bool TakesGreyRule(const ConversionRequest& request);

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

}  // namespace tonecut
