// Pages and calls shared by the hardening tests: a text-like page at every
// input kind (plain 8 and 24 bits, RLE8, RLE4), and one way of calling each
// entry point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tonecut/tonecut.h"

namespace tonecut::test {

enum class PageKind { kPlain8, kPlain24, kRle8, kRle4 };

const char* PageKindName(PageKind kind);

// Paper with strokes of ink and a darker panel, so that block thresholds
// differ across the page. RLE pages decode to exactly the plain page of the
// same depth (8 bits for RLE8, 4 bits for RLE4).
std::vector<uint8_t> TextPage(PageKind kind, int32_t width, int32_t height);

enum class Entry { kColour, kGrey, kMake };

struct Call {
  const char* name;
  Entry entry;
  uint32_t mode;  // MakeBinaryImage only
  int32_t value;  // MakeBinaryImage only
};

// The calls that convert every input kind (GrayToBinary refuses 24 bits).
std::vector<Call> CallsFor(PageKind kind);

struct Outcome {
  HGLOBAL block = nullptr;
  WORD err = 0;
};

// One call of the entry point, without progress reporting.
Outcome Invoke(const Call& call, HGLOBAL dib, WORD errOnEntry = 0);

}  // namespace tonecut::test
