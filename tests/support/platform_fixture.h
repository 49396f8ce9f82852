// A test fixture that starts every test with no injected faults and checks at
// the end that the test left no global block or heap allocation behind.
#pragma once

#include <gtest/gtest.h>

#include "platform/test_hooks.h"

namespace tonecut::test {

class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testhooks::ClearFaults();
    globalBlocks_ = testhooks::LiveGlobalBlocks();
    heapAllocations_ = testhooks::LiveHeapAllocations();
  }
  void TearDown() override {
    testhooks::ClearFaults();
    EXPECT_EQ(testhooks::LiveGlobalBlocks(), globalBlocks_) << "global blocks leaked";
    EXPECT_EQ(testhooks::LiveHeapAllocations(), heapAllocations_) << "heap allocations leaked";
  }

 private:
  size_t globalBlocks_ = 0;
  size_t heapAllocations_ = 0;
};

}  // namespace tonecut::test
