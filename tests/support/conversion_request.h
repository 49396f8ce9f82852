// A ConversionRequest in one expression, for tables of cases: the call, its
// mode and value, and the two levels the adaptive method reads (defaults 8
// and 5, the library's own).
#pragma once

#include <cstdint>

#include "api/convert_page.h"

namespace tonecut::test {

inline ConversionRequest Request(CallKind kind, uint32_t mode = 2, int32_t value = 0, int32_t adjoinDiffLevel = 8,
                                 int32_t bwLevel = 5) {
  ConversionRequest request;
  request.kind = kind;
  request.mode = mode;
  request.value = value;
  request.adjoinDiffLevel = adjoinDiffLevel;
  request.bwLevel = bwLevel;
  return request;
}

}  // namespace tonecut::test
