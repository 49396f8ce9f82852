/*
 * Runs the platform layer's global and heap memory calls and checks them through return values and
 * the test hooks, which expose lock counts, armed faults and live heap allocations. A block passes
 * from GlobalAlloc through nested GlobalLock and GlobalUnlock calls to GlobalFree; the tests also
 * break that order, pass unknown handles and ask for 0 bytes. An armed fault counts calls of its
 * own kind, so the order of the calls after arming decides which one fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

using MemoryTest = test::LeakCheckedTest;

TEST_F(MemoryTest, LocksNestAndSizeIsWhatWasAsked) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 13);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 13u);
  auto* first = static_cast<unsigned char*>(GlobalLock(block));
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(first[i], 0) << i;
  EXPECT_EQ(GlobalLock(block), first);
  EXPECT_EQ(testhooks::LockCount(block), 2);
  EXPECT_EQ(GlobalUnlock(block), TRUE);   // still locked once
  EXPECT_EQ(GlobalUnlock(block), FALSE);  // now unlocked
  EXPECT_EQ(testhooks::LockCount(block), 0);
  EXPECT_EQ(GlobalUnlock(block), FALSE);  // unlocking an unlocked block changes nothing
  EXPECT_EQ(testhooks::LockCount(block), 0);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST_F(MemoryTest, FreedAndUnknownHandlesAreRefusedWithoutTouchingMemory) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
  // GlobalFree gives null for success and the handle itself for failure, so the second free below
  // expects block back.
  ASSERT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(GlobalLock(block), nullptr);
  EXPECT_EQ(GlobalSize(block), 0u);
  EXPECT_EQ(GlobalUnlock(block), FALSE);
  EXPECT_EQ(GlobalFree(block), block);
  // A handle that is no live block counts as -1, which tells it from a live block without locks,
  // whose count is 0.
  EXPECT_EQ(testhooks::LockCount(block), -1);

  int local = 0;
  HGLOBAL bogus = &local;
  EXPECT_EQ(GlobalLock(nullptr), nullptr);
  EXPECT_EQ(GlobalLock(bogus), nullptr);
  EXPECT_EQ(GlobalSize(bogus), 0u);
  EXPECT_EQ(GlobalFree(bogus), bogus);
}

TEST_F(MemoryTest, LockCountStaysExactUnderTwoThreads) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 64);
  ASSERT_NE(block, nullptr);
  // With this lock held the count moves between 1 and 3 while the two threads work, so a lost
  // update shows as a final count other than 1.
  ASSERT_NE(GlobalLock(block), nullptr);  // one lock held throughout
  auto hammer = [block] {
    for (int i = 0; i < 20000; ++i) {
      ASSERT_NE(GlobalLock(block), nullptr);
      GlobalUnlock(block);
    }
  };
  std::thread a(hammer), b(hammer);
  a.join();
  b.join();
  EXPECT_EQ(testhooks::LockCount(block), 1);
  GlobalUnlock(block);
  GlobalFree(block);
}

TEST_F(MemoryTest, FaultHooksFailTheKthCallOnlyOfTheirKind) {
  // Counting starts here: first is global allocation 1 and succeeds, second is number 2 and gets
  // null, and third succeeds because the fault is spent.
  testhooks::FailGlobalAllocation(2);
  HGLOBAL first = GlobalAlloc(GMEM_MOVEABLE, 8);
  void* heap = HeapAllocate(8);  // heap allocations do not count towards the global fault
  EXPECT_FALSE(testhooks::FaultFired());
  HGLOBAL second = GlobalAlloc(GMEM_MOVEABLE, 8);
  HGLOBAL third = GlobalAlloc(GMEM_MOVEABLE, 8);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(heap, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_TRUE(testhooks::FaultFired());

  testhooks::FailHeapAllocation(1);
  EXPECT_EQ(HeapAllocate(8), nullptr);
  EXPECT_NE(GlobalLock(first), nullptr);
  GlobalUnlock(first);

  testhooks::FailLock(1);
  EXPECT_EQ(GlobalLock(first), nullptr);
  EXPECT_EQ(testhooks::LockCount(first), 0);
  EXPECT_NE(GlobalLock(first), nullptr);
  GlobalUnlock(first);

  // RefuseLock names a block rather than a call number. The block's size stays readable meanwhile,
  // and ClearFaults lifts the refusal.
  testhooks::RefuseLock(third);
  EXPECT_EQ(GlobalLock(third), nullptr);
  EXPECT_EQ(GlobalSize(third), 8u);
  testhooks::ClearFaults();
  EXPECT_NE(GlobalLock(third), nullptr);
  GlobalUnlock(third);

  EXPECT_EQ(testhooks::LiveHeapAllocations() > 0, true);
  HeapRelease(heap);
  GlobalFree(first);
  GlobalFree(third);
}

TEST_F(MemoryTest, ZeroSizedMovableBlockExistsButCannotBeLocked) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 0u);
  // Null here comes from the size, not from a bad handle: the lock count is 0 rather than -1, and
  // the free below succeeds.
  EXPECT_EQ(GlobalLock(block), nullptr);
  EXPECT_EQ(testhooks::LockCount(block), 0);
  EXPECT_EQ(GlobalUnlock(block), FALSE);
  EXPECT_EQ(GlobalFree(block), nullptr);

  // A fixed block of 0 bytes is memory of its own and locks.
  HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 0);
  ASSERT_NE(fixed, nullptr);
  EXPECT_NE(GlobalLock(fixed), nullptr);
  GlobalUnlock(fixed);
  GlobalFree(fixed);
}

}  // namespace
}  // namespace tonecut
