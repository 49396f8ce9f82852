// Peak of the bytes that the library (and this program) hold from malloc,
// for checking how much memory one conversion takes beyond its input. The
// count covers calls made from objects linked into this program; calls from
// shared libraries (the C++ runtime, the peers) are not seen.
#pragma once

#include <cstddef>

namespace tonecut::bench {

// False when the build could not route malloc through the counter; the
// other two functions then return 0.
bool MemoryTracked();

// Starts a new peak from the bytes held now; returns those bytes.
size_t ResetMemoryPeak();

// Highest number of bytes held since the last reset.
size_t MemoryPeak();

}  // namespace tonecut::bench
