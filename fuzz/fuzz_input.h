// One fuzz input, run through one target and checked. Shared by the libFuzzer
// targets and by the test that replays the inputs that once crashed us.
//
// Input of the three conversion targets: an 8-byte prefix, then the packed DIB,
// which goes into a global block of exactly its size.
//   byte 0   adjoinDiffLevel, signed
//   byte 1   bwLevel, signed
//   byte 2   MakeBinaryImage's mode: 0, 1, 2, 3, 4 or 0xFFFFFFFF by the byte modulo 6
//   byte 3-6 MakeBinaryImage's value, signed, little-endian
//   byte 7   bit 0: call the exported entry point as well (settings from the
//            settings library); bit 1: the error word holds 1 on entry
// Input of the RLE target: the packed DIB alone, handed to ExpandRle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tonecut::fuzz {

enum class Target { kColorToBinary, kGrayToBinary, kMakeBinaryImage, kExpandRle };

constexpr size_t kPrefixSize = 8;

// The target's name as used for the fuzzer binaries, the corpus folders and
// the crasher files ("color_to_binary", ...); false for an unknown name.
const char* TargetName(Target target);
bool FindTarget(const std::string& name, Target* target);

// Runs the input and checks what every call must leave behind: the input
// block unchanged and unlocked, a plausible result with a matching error word,
// and, once the result is freed, no block, heap allocation or thread handle
// more than before. Returns an empty string when all holds, else what broke.
// Pages whose header asks for a legitimately huge raster are skipped so that
// a run spends its time on the code rather than on memset.
std::string RunInput(Target target, const uint8_t* data, size_t size);

}  // namespace tonecut::fuzz
