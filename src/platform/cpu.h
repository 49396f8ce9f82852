// Which optional instruction sets the processor offers, for code that picks
// a vector path at run time. Every such path has a plain equivalent, and the
// Linux build's test hooks can hide features to make the tests run those.
#pragma once

namespace tonecut {

enum class CpuFeature { kSsse3, kAvx2 };

// Whether code built for `feature` may run here; false on processors of other
// architectures.
bool CpuSupports(CpuFeature feature);

}  // namespace tonecut
