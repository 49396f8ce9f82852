/*
 * Runs a fuzz input through the conversion or RLE code and describes the first broken rule, or
 * returns an empty string. RunInput picks the runner; each runner copies the DIB into a global
 * block, takes a Snapshot, makes its calls, checks the results and compares a second Snapshot with
 * the first. The input block is alive at both snapshots, and results that passed are freed before
 * the second, so equal counts mean nothing was left behind. The vector the block was filled from
 * stays as the reference for proving that the input was not written.
 */
#include "fuzz/fuzz_input.h"

#include <climits>
#include <cstring>
#include <vector>

#include "api/convert_page.h"
#include "cleanup/page_options.h"
#include "dib/dib_header.h"
#include "dib/layout.h"
#include "dib/rle.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "tonecut/tonecut.h"

namespace tonecut::fuzz {
namespace {

// RLE pages are the only ones whose raster the header alone decides (a few
// bytes can stand for a page of any size); above this many pixels a run
// would mostly measure memset.
constexpr int64_t kMaxRlePixels = int64_t{1} << 16;

// Indexed by a prefix byte modulo 6. Mode 3 is the refused one, and 0xFFFFFFFF stands for the far
// end of the modes from 4 up.
constexpr uint32_t kModes[] = {0, 1, 2, 3, 4, 0xFFFFFFFFu};

struct Counts {
  size_t globalBlocks;
  size_t heapAllocations;
  size_t threadHandles;
};

Counts Snapshot() {
  return {testhooks::LiveGlobalBlocks(), testhooks::LiveHeapAllocations(), testhooks::OpenThreadHandles()};
}

// Assembles the bytes by shifts, so a saved input means the same value on any host; memcpy then
// keeps the bit pattern. FF FF FF FF gives -1.
int32_t ReadSigned32(const uint8_t* p) {
  uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  int32_t s;
  std::memcpy(&s, &v, sizeof s);
  return s;
}

bool HasHeader(const std::vector<uint8_t>& dib) { return dib.size() >= kDibHeaderSize; }

bool SkipHugeRlePage(const std::vector<uint8_t>& dib) {
  if (!HasHeader(dib)) return false;
  const DibHeader header = ReadDibHeader(dib.data());
  if (!IsRle(header) || header.biWidth <= 0 || header.biHeight <= 0) return false;
  // A copy beyond 32 bits must be refused without allocating: that stays in.
  // A copy that fits is made at its full size even when the page's level
  // buffer would not fit and the conversion is then refused.
  if (CheckRleExpansion(header, dib.size()) != LayoutProblem::kNone) return false;
  // The product is taken in 64 bits because two large 32-bit sides would overflow. 256 x 256 is
  // 65536 and still runs; 300 x 300 is 90000 and is skipped.
  return int64_t{header.biWidth} * header.biHeight > kMaxRlePixels;
}

// An empty DIB gives a movable block of 0 bytes, which cannot be locked, so the copy is left out.
// Null means the allocation failed, which the runners treat as nothing to test.
HGLOBAL MakeInputBlock(const std::vector<uint8_t>& dib) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.size());
  if (block == nullptr) return nullptr;
  if (!dib.empty()) {
    void* p = GlobalLock(block);
    std::memcpy(p, dib.data(), dib.size());
    GlobalUnlock(block);
  }
  return block;
}

// Leaves the lock count as it found it. A block that cannot be locked reads as empty, which is
// what a 0-byte input must compare equal to.
std::vector<uint8_t> Contents(HGLOBAL block) {
  std::vector<uint8_t> bytes(GlobalSize(block));
  const void* p = GlobalLock(block);
  if (p == nullptr) return {};
  if (!bytes.empty()) std::memcpy(bytes.data(), p, bytes.size());
  GlobalUnlock(block);
  return bytes;
}

// A converted page: the 1-bit header, the black and white table, the exact
// size, and no bit set after the last pixel of a row.
std::string CheckConvertedPage(const std::vector<uint8_t>& out, const DibHeader& input) {
  if (input.biWidth < 0 || input.biHeight < 0) return "a page with a negative size was converted";
  const int64_t stride = RowStride(1, input.biWidth);
  // 48 is the 40-byte header plus two 4-byte table entries. A page 10 wide and 3 high has rows of
  // 2 bytes padded to 4, so 48 + 12 = 60 bytes. This check must come first: the header, table and
  // row reads below rely on the exact size.
  if (static_cast<int64_t>(out.size()) != 48 + stride * input.biHeight) {
    return "output size " + std::to_string(out.size()) + " is not 48 + stride x height";
  }
  const DibHeader h = ReadDibHeader(out.data());
  if (h.biSize != 40 || h.biWidth != input.biWidth || h.biHeight != input.biHeight || h.biBitCount != 1 ||
      h.biPlanes != 1 || h.biCompression != 0 || h.biClrUsed != 2) {
    return "output header is not that of a 1-bit page of the input's size";
  }
  static const uint8_t kTable[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
  if (std::memcmp(out.data() + 40, kTable, 8) != 0) return "output colour table is not black, white";
  const int32_t width = input.biWidth;
  for (int32_t y = 0; y < input.biHeight; ++y) {
    const uint8_t* row = out.data() + 48 + stride * y;
    // With width 10 the last pixels sit in the top two bits of row[1], and the mask 0xFF >> 2 =
    // 0x3F covers the six that must be clear. A width divisible by 8 has no partly used byte, and
    // at width 32 row[4] would already lie beyond the 4-byte row.
    if (width % 8 != 0 && (row[width / 8] & (0xFF >> (width % 8))) != 0) {
      return "row " + std::to_string(y) + " has a bit set after its last pixel";
    }
    // Starts at the first byte holding no pixel: for width 10 that is byte 2, so bytes 2 and 3 are
    // checked.
    for (int64_t i = (width + 7) / 8; i < stride; ++i) {
      if (row[i] != 0) return "row " + std::to_string(y) + " has a padding byte set";
    }
  }
  return {};
}

// Chooses the rules in CheckConversion: only kMake may end with error word 1, and only kMake must
// return 1-bit input as a copy.
enum class Call { kColour, kGrey, kMake };

// Checks one conversion's result and error word, then frees the result.
std::string CheckConversion(Call call, const std::vector<uint8_t>& dib, HGLOBAL result, WORD err,
                            WORD errOnEntry) {
  const bool make = call == Call::kMake;
  if (result == nullptr) {
    // A null result is not a fault in itself, as most random blocks are refused; only the error
    // word that comes with it is judged.
    const bool allowed = err == 0 || err == 101 || (make && err == 1);
    if (!allowed) return "null result with error word " + std::to_string(err);
    // Only an input that the driver found not ready shows the word of the entry.
    if (!make && errOnEntry == 1 && err != 101) return "the error word 1 on entry did not become 101";
    if (make && HasHeader(dib) && ReadDibHeader(dib.data()).biBitCount == 1) {
      return "1-bit input was not copied";
    }
    return {};
  }
  if (err != 0) return "a result with error word " + std::to_string(err);
  // Has to be read before Contents and GlobalFree, while the handle is valid and its count is as
  // the call left it.
  if (testhooks::LockCount(result) != 0) return "the result is handed back locked";
  const std::vector<uint8_t> out = Contents(result);
  // The bytes are already copied out, so the block can be released before the remaining checks,
  // whatever they find.
  GlobalFree(result);
  if (!HasHeader(dib)) return "a result for a block without a header";
  const DibHeader input = ReadDibHeader(dib.data());
  if (input.biBitCount == 1) {
    if (!make) return "1-bit input was converted";
    if (out != dib) return "the copy of 1-bit input differs from the input";
    return {};
  }
  return CheckConvertedPage(out, input);
}

// Each input goes through ConvertPage, then through one second route: the exported entry point
// when direct is set, otherwise ConvertPageWithOptions. All results face the same CheckConversion,
// and a problem in one step skips the later ones.
std::string RunConversion(Call call, const std::vector<uint8_t>& dib, const ConversionRequest& request,
                          bool direct, WORD errOnEntry) {
  HGLOBAL input = MakeInputBlock(dib);
  if (input == nullptr) return {};
  const Counts before = Snapshot();

  WORD err = errOnEntry;
  ProgressSink progress;
  HGLOBAL result = ConvertPage(input, request, &progress, &err);
  std::string problem = CheckConversion(call, dib, result, err, errOnEntry);

  // The other half also goes through the front ends' steps around the
  // conversion: the grey page, its cleaning and measurement, the automatic
  // choice and the check of the result, which must hold to the same rules.
  if (problem.empty() && !direct) {
    PageOptions options;
    options.clean = true;
    options.autoMethod = true;
    err = errOnEntry;
    // err is set again before this call because the previous conversion has overwritten it;
    // without that, the check against errOnEntry would judge the wrong starting word.
    result = ConvertPageWithOptions(input, request, options, &progress, &err, nullptr);
    problem = CheckConversion(call, dib, result, err, errOnEntry);
    if (!problem.empty()) problem = "with --clean: " + problem;
  }

  // The colour and grey entry points take no levels, so the request's adjoinDiffLevel and bwLevel
  // do not reach them; MakeBinaryImage does receive the request's mode and value.
  if (problem.empty() && direct) {
    err = errOnEntry;
    switch (call) {
      case Call::kColour: result = ColorToBinary(input, nullptr, &err); break;
      case Call::kGrey: result = GrayToBinary(input, nullptr, &err); break;
      case Call::kMake: result = MakeBinaryImage(input, request.mode, request.value, nullptr, &err); break;
    }
    problem = CheckConversion(call, dib, result, err, errOnEntry);
    if (!problem.empty()) problem = "entry point: " + problem;
  }

  // The lock count is tested before Contents, which locks the block itself. The byte comparison
  // comes last and covers all the calls made above.
  if (problem.empty()) {
    const Counts after = Snapshot();
    if (after.globalBlocks != before.globalBlocks) problem = "a global block leaked";
    else if (after.heapAllocations != before.heapAllocations) problem = "a heap allocation leaked";
    else if (after.threadHandles != before.threadHandles) problem = "a thread handle was left open";
    else if (testhooks::LockCount(input) != 0) problem = "the input was left locked";
    else if (Contents(input) != dib) problem = "the input block was written";
  }
  GlobalFree(input);
  return problem;
}

// Exactly 8 bytes is a valid input with an empty DIB; fewer cannot fill the prefix and count as
// passed.
std::string RunConversionTarget(Target target, const uint8_t* data, size_t size) {
  if (size < kPrefixSize) return {};
  const std::vector<uint8_t> dib(data + kPrefixSize, data + size);
  if (SkipHugeRlePage(dib)) return {};

  ConversionRequest request;
  request.adjoinDiffLevel = static_cast<int8_t>(data[0]);
  request.bwLevel = static_cast<int8_t>(data[1]);
  // A byte of 9 gives 9 % 6 = 3, the refused mode, and 11 gives index 5, 0xFFFFFFFF.
  request.mode = kModes[data[2] % 6];
  request.value = ReadSigned32(data + 3);
  // The two low bits are independent: 3 means the direct route with error word 1 on entry, 2 the
  // options route with that same word.
  const bool direct = (data[7] & 1) != 0;
  const WORD errOnEntry = (data[7] & 2) != 0 ? 1 : 0;

  Call call = Call::kColour;
  // clang-format off
  switch (target) {
    case Target::kColorToBinary: request.kind = CallKind::kColour; call = Call::kColour; break;
    case Target::kGrayToBinary: request.kind = CallKind::kGrey; call = Call::kGrey; break;
    // Reached for kMakeBinaryImage, since RunInput sends kExpandRle elsewhere. kind and call must
    // be set as a pair: one steers the conversion, the other the rules its result is held to.
    default: request.kind = CallKind::kMakeBinaryImage; call = Call::kMake; break;
  }
  // clang-format on
  return RunConversion(call, dib, request, direct, errOnEntry);
}

// Checks the copy from the outside in: unlocked, long enough to hold a header, the header's
// fields, then the exact size. The pixels themselves are not compared.
std::string CheckExpandedCopy(HGLOBAL copy, const DibHeader& input) {
  if (testhooks::LockCount(copy) != 0) return "the expanded copy is handed back locked";
  const std::vector<uint8_t> out = Contents(copy);
  if (out.size() < kDibHeaderSize) return "the expanded copy has no header";
  const DibHeader h = ReadDibHeader(out.data());
  if (h.biSize != 40 || h.biCompression != 0 || h.biWidth != input.biWidth || h.biHeight != input.biHeight ||
      h.biBitCount != input.biBitCount) {
    return "the expanded copy's header does not describe the input's page";
  }
  // Tables of 16384 entries or more may be refused or sized at full width;
  // every smaller one fixes the copy's size exactly.
  if (input.biWidth > 0 && input.biHeight > 0 && input.biClrUsed < 16384) {
    const DibMeasure measure = MeasureDib(input);
    const int64_t expected = measure.copyBytes;
    if (static_cast<int64_t>(out.size()) != expected) {
      return "expanded copy of " + std::to_string(out.size()) + " bytes, expected " + std::to_string(expected);
    }
    // Compared only where the size was fixed exactly, with the same measurement that gave the
    // expected byte count.
    if (h.biSizeImage != measure.imageBytes) return "the expanded copy's biSizeImage is not stride x height";
  }
  return {};
}

std::string RunExpandRle(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> dib(data, data + size);
  if (SkipHugeRlePage(dib)) return {};
  HGLOBAL input = MakeInputBlock(dib);
  if (input == nullptr) return {};
  const Counts before = Snapshot();

  // Half the inputs arrive locked, as the driver hands them over.
  const long lockOnEntry = size % 2;
  // An odd size is never 0, so the lock is not tried on an empty block, which could not be locked.
  if (lockOnEntry != 0) GlobalLock(input);
  HGLOBAL copy = ExpandRle(input);
  std::string problem;
  // Must come before the unlock below, which takes away the lock made here and would hide a
  // changed count.
  if (testhooks::LockCount(input) != lockOnEntry) problem = "ExpandRle changed the input's lock count";
  if (lockOnEntry != 0) GlobalUnlock(input);

  if (copy != nullptr) {
    if (problem.empty()) {
      // A null copy is accepted for any input, but a copy is right only for a block with a full
      // header that says RLE. The header test comes first because IsRle needs a header to read.
      if (!HasHeader(dib)) problem = "a copy of a block without a header";
      else if (!IsRle(ReadDibHeader(dib.data()))) problem = "a copy of a block that is not RLE";
      else problem = CheckExpandedCopy(copy, ReadDibHeader(dib.data()));
    }
    GlobalFree(copy);
  }
  if (problem.empty()) {
    const Counts after = Snapshot();
    if (after.globalBlocks != before.globalBlocks) problem = "a global block leaked";
    else if (after.heapAllocations != before.heapAllocations) problem = "a heap allocation leaked";
    else if (Contents(input) != dib) problem = "the input block was written";
  }
  GlobalFree(input);
  return problem;
}

}  // namespace

// FindTarget compares against these strings, so a new target needs both a case here and an entry
// in that function's list.
const char* TargetName(Target target) {
  switch (target) {
    case Target::kColorToBinary: return "color_to_binary";
    case Target::kGrayToBinary: return "gray_to_binary";
    case Target::kMakeBinaryImage: return "make_binary_image";
    case Target::kExpandRle: return "expand_rle";
  }
  return "";
}

// The match is exact and case-sensitive; for an unknown name *target is left unset.
bool FindTarget(const std::string& name, Target* target) {
  for (Target t : {Target::kColorToBinary, Target::kGrayToBinary, Target::kMakeBinaryImage, Target::kExpandRle}) {
    if (name == TargetName(t)) {
      *target = t;
      return true;
    }
  }
  return false;
}

// RLE input is passed whole, since it has no prefix; the other targets have their first 8 bytes
// taken off in RunConversionTarget.
std::string RunInput(Target target, const uint8_t* data, size_t size) {
  testhooks::ClearFaults();
  return target == Target::kExpandRle ? RunExpandRle(data, size) : RunConversionTarget(target, data, size);
}

}  // namespace tonecut::fuzz
