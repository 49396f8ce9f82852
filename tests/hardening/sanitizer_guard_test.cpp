// The sanitizer stage only proves that no operation reaches outside a block if
// the platform layer lets the sanitizer see a block's end: each global block
// is its own allocation of exactly the size asked for, small or page-sized.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/test_hooks.h"

#if defined(__SANITIZE_ADDRESS__)
#define TONECUT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TONECUT_ASAN 1
#endif
#endif

namespace {

#ifdef TONECUT_ASAN

// Reads through a volatile pointer so that the compiler keeps the access.
uint8_t ReadByte(const uint8_t* p) { return *static_cast<const volatile uint8_t*>(p); }

void TouchOnePastTheEnd(size_t size, bool write) {
  // A movable block of 0 bytes cannot be locked; a fixed one can.
  HGLOBAL block = GlobalAlloc(size == 0 ? GMEM_FIXED : GMEM_MOVEABLE, size);
  auto* p = static_cast<uint8_t*>(GlobalLock(block));
  if (write) {
    static_cast<volatile uint8_t*>(p)[size] = 1;
  } else {
    (void)ReadByte(p + size);
  }
  GlobalUnlock(block);
  GlobalFree(block);
}

TEST(SanitizerGuardDeathTest, ByteAfterABlockIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A zero-sized block keeps one poisoned byte behind its address; blocks of
  // 1 MB and more are placed on a huge-page boundary, with their exact size.
  for (size_t size : {size_t{0}, size_t{1}, size_t{40}, size_t{1077}, size_t{4096}, (size_t{1} << 20) + 1077,
                      size_t{2} << 20, (size_t{3} << 20) + 1077}) {
    SCOPED_TRACE(size);
    EXPECT_DEATH(TouchOnePastTheEnd(size, false), "heap-buffer-overflow|use-after-poison");
    EXPECT_DEATH(TouchOnePastTheEnd(size, true), "heap-buffer-overflow|use-after-poison");
  }
}

TEST(SanitizerGuardDeathTest, FreedBlockIsReportedThroughAStalePointer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 64);
        auto* p = static_cast<uint8_t*>(GlobalLock(block));
        GlobalUnlock(block);
        GlobalFree(block);
        (void)ReadByte(p);
      },
      "heap-use-after-free");
}

#endif  // TONECUT_ASAN

}  // namespace
