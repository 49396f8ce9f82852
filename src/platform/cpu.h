// Which vector kernels may run on this processor: the one place that reads
// the processor's features. Every vector kernel has a plain equivalent with
// the same results, and the Linux build's test hooks can hide features to
// make the tests run those.
#pragma once

// Defined where the x86 vector kernels are compiled in (GCC and Clang on x86,
// each kernel built for its own instruction set with a target attribute).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TONECUT_X86_KERNELS 1
#endif

namespace tonecut {

enum class CpuFeature { kSsse3, kAvx2 };

// The widest kernels that may run now; each level includes the ones below it.
// kBaseline means the plain code, plus SSE2 where the build enables it at
// compile time. Cheap enough to ask once per row range or per block.
enum class VectorPath { kBaseline, kSsse3, kAvx2 };
VectorPath ChooseVectorPath();

}  // namespace tonecut
