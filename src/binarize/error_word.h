// The error word that the driver and the entry points write for the caller.
#pragma once

#include "platform/platform.h"

namespace tonecut {

// Writes `value` through `err` unless it is null (the internal callers may
// pass none).
inline void SetErrorWord(WORD* err, WORD value) {
  if (err != nullptr) *err = value;
}

}  // namespace tonecut
