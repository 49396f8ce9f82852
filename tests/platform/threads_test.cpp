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
  EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(counter.load(), 2);
  EXPECT_EQ(testhooks::OpenThreadHandles(), 2u);
  EXPECT_EQ(CloseHandle(threads[0]), TRUE);
  EXPECT_EQ(CloseHandle(threads[1]), TRUE);
  EXPECT_EQ(testhooks::OpenThreadHandles(), 0u);
}

TEST_F(ThreadsTest, InjectedStartFailureYieldsNullAndRunsNothing) {
  std::atomic<int> counter{0};
  testhooks::FailThreadStart(1);
  EXPECT_EQ(CreateThread(nullptr, 0, Increment, &counter, 0, nullptr), nullptr);
  EXPECT_TRUE(testhooks::FaultFired());
  EXPECT_EQ(counter.load(), 0);
  EXPECT_EQ(testhooks::OpenThreadHandles(), 0u);
}

}  // namespace
}  // namespace tonecut
