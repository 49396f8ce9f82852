/*
 * Starts threads through the layer and checks waiting, closing, refused handles and an injected
 * start failure. A handle goes from CreateThread through WaitForMultipleObjects to CloseHandle,
 * and the hook's count of open handles follows it until the close, not until the thread ends. The
 * tests pass a counter on their own stack, so a started thread has to be waited for before the
 * test returns.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

using ThreadsTest = test::LeakCheckedTest;

DWORD WINAPI Increment(void* counter) {
  static_cast<std::atomic<int>*>(counter)->fetch_add(1);
  return 0;
}

TEST_F(ThreadsTest, JointWaitSeesBothThreadsFinished) {
  std::atomic<int> counter{0};
  HANDLE threads[2] = {CreateThread(nullptr, 0, Increment, &counter, 0, nullptr),
                       CreateThread(nullptr, 0, Increment, &counter, 0, nullptr)};
  ASSERT_NE(threads[0], nullptr);
  ASSERT_NE(threads[1], nullptr);
  // TRUE asks for both threads, so the counter must read 2 right after the wait.
  EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(counter.load(), 2);
  EXPECT_EQ(testhooks::OpenThreadHandles(), 2u);
  EXPECT_EQ(CloseHandle(threads[0]), TRUE);
  EXPECT_EQ(CloseHandle(threads[1]), TRUE);
  EXPECT_EQ(testhooks::OpenThreadHandles(), 0u);
}

// A second close used to free the thread's record again; under the address
// sanitizer that was a use after free.
TEST_F(ThreadsTest, ClosedAndUnknownHandlesAreRefusedWithoutTouchingMemory) {
  std::atomic<int> counter{0};
  HANDLE thread = CreateThread(nullptr, 0, Increment, &counter, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForMultipleObjects(1, &thread, TRUE, INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(CloseHandle(thread), TRUE);
  EXPECT_EQ(CloseHandle(thread), FALSE);
  EXPECT_EQ(WaitForMultipleObjects(1, &thread, TRUE, INFINITE), WAIT_FAILED);

  int local = 0;
  // A live handle of another kind: the thread calls must refuse it and leave the block as it was.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(block, nullptr);
  for (HANDLE bogus : {HANDLE{nullptr}, HANDLE{&local}, HANDLE{block}}) {
    EXPECT_EQ(CloseHandle(bogus), FALSE);
    EXPECT_EQ(WaitForMultipleObjects(1, &bogus, TRUE, INFINITE), WAIT_FAILED);
  }
  EXPECT_EQ(local, 0);
  EXPECT_EQ(testhooks::LockCount(block), 0);  // still a live block
  GlobalFree(block);
  EXPECT_EQ(testhooks::OpenThreadHandles(), 0u);
}

TEST_F(ThreadsTest, InjectedStartFailureYieldsNullAndRunsNothing) {
  std::atomic<int> counter{0};
  // The first start from here fails. There is no handle to wait on or close, and the untouched
  // counter shows that Increment did not run.
  testhooks::FailThreadStart(1);
  EXPECT_EQ(CreateThread(nullptr, 0, Increment, &counter, 0, nullptr), nullptr);
  EXPECT_TRUE(testhooks::FaultFired());
  EXPECT_EQ(counter.load(), 0);
  EXPECT_EQ(testhooks::OpenThreadHandles(), 0u);
}

}  // namespace
}  // namespace tonecut
