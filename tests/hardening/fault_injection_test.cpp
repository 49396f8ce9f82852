// Fails the k-th global allocation, heap allocation, lock or thread start of
// a whole conversion, for k = 1, 2, ... until the fault no longer fires, and
// checks each run against the failure rules of the entry points:
// - a global allocation that fails (the expanded copy, the output bitmap)
//   gives null and 101;
// - the first heap allocation (the level buffer) leaves the input not ready:
//   null, error word untouched (0 here); a later one (a grid array) leaves the
//   method unable to run: null and 101;
// - a thread that cannot start has its job done on the calling thread: the
//   same bits as without the fault;
// - a lock that fails gives null with 101 (or 1 from MakeBinaryImage's own
//   first lock), or 0 when the source cannot be locked; never a page that
//   differs from the one made without the fault.
// Every run releases every block, allocation and thread handle it made and
// leaves the input's bytes and lock count as they were.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardening/hardening_pages.h"
#include "platform/test_hooks.h"
#include "support/dib_builder.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

using test::Call;
using test::Entry;
using test::Outcome;
using test::PageKind;

enum class Fault { kGlobalAllocation, kHeapAllocation, kLock, kThreadStart };

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kGlobalAllocation: return "global allocation";
    case Fault::kHeapAllocation: return "heap allocation";
    case Fault::kLock: return "lock";
    case Fault::kThreadStart: return "thread start";
  }
  return "";
}

void Arm(Fault fault, long k) {
  switch (fault) {
    case Fault::kGlobalAllocation: testhooks::FailGlobalAllocation(k); break;
    case Fault::kHeapAllocation: testhooks::FailHeapAllocation(k); break;
    case Fault::kLock: testhooks::FailLock(k); break;
    case Fault::kThreadStart: testhooks::FailThreadStart(k); break;
  }
}

// What the failure rules allow for the k-th fault of its kind, given the page
// made without any fault.
void ExpectAllowedOutcome(Fault fault, long k, const Call& call, const Outcome& outcome,
                          const std::vector<uint8_t>& page, const std::vector<uint8_t>& clean) {
  const bool sameAsClean = outcome.block != nullptr && outcome.err == 0 && page == clean;
  switch (fault) {
    case Fault::kGlobalAllocation:
      EXPECT_EQ(outcome.block, nullptr);
      EXPECT_EQ(outcome.err, 101);
      break;
    case Fault::kHeapAllocation:
      EXPECT_EQ(outcome.block, nullptr);
      EXPECT_EQ(outcome.err, k == 1 ? 0 : 101);
      break;
    case Fault::kThreadStart:
      EXPECT_TRUE(sameAsClean) << "first difference " << test::FirstDifference(clean, page);
      break;
    case Fault::kLock:
      if (outcome.block != nullptr) {
        EXPECT_TRUE(sameAsClean) << "a page made without a lock it needed, first difference "
                                 << test::FirstDifference(clean, page);
      } else if (call.entry == Entry::kMake && k == 1) {
        EXPECT_EQ(outcome.err, 1);
      } else {
        EXPECT_TRUE(outcome.err == 101 || outcome.err == 0) << "error word " << outcome.err;
      }
      break;
  }
}

struct FaultRuns {
  long fired = 0;  // runs in which the fault fired
};

// Runs `call` on `input` with the k-th fault of `fault` for k = 1, 2, ...
// until the fault no longer fires; that last run must give the clean page.
FaultRuns RunWithEveryFault(Fault fault, const Call& call, HGLOBAL input, const std::vector<uint8_t>& inputBytes,
                            const std::vector<uint8_t>& clean) {
  FaultRuns runs;
  for (long k = 1; k <= 1000; ++k) {
    SCOPED_TRACE(std::string(FaultName(fault)) + " " + std::to_string(k));
    const size_t blocks = testhooks::LiveGlobalBlocks();
    const size_t heap = testhooks::LiveHeapAllocations();
    const size_t threads = testhooks::OpenThreadHandles();
    // Every other run finds the input already locked by its caller.
    const long lockOnEntry = k % 2;
    if (lockOnEntry != 0) GlobalLock(input);

    testhooks::ClearFaults();
    Arm(fault, k);
    const Outcome outcome = test::Invoke(call, input);
    const bool fired = testhooks::FaultFired();
    testhooks::ClearFaults();

    EXPECT_EQ(testhooks::LockCount(input), lockOnEntry) << "the input's lock count changed";
    if (lockOnEntry != 0) GlobalUnlock(input);
    EXPECT_EQ(test::ReadBlock(input), inputBytes) << "the input was written";
    EXPECT_EQ(testhooks::LiveGlobalBlocks(), blocks + (outcome.block != nullptr ? 1 : 0));
    EXPECT_EQ(testhooks::LiveHeapAllocations(), heap) << "heap allocations left behind";
    EXPECT_EQ(testhooks::OpenThreadHandles(), threads) << "thread handles left open";
    std::vector<uint8_t> page;
    if (outcome.block != nullptr) {
      EXPECT_EQ(testhooks::LockCount(outcome.block), 0);
      page = test::ReadBlock(outcome.block);
      GlobalFree(outcome.block);
    }

    if (!fired) {
      EXPECT_EQ(outcome.err, 0);
      EXPECT_EQ(page, clean) << "without a fault the call gives another page";
      return runs;
    }
    ++runs.fired;
    ExpectAllowedOutcome(fault, k, call, outcome, page, clean);
    if (::testing::Test::HasFailure()) return runs;  // one broken run tells enough
  }
  ADD_FAILURE() << FaultName(fault) << " still fires after 1000 runs";
  return runs;
}

struct PageSize {
  const char* name;
  int32_t width, height;
};

class FaultInjectionTest : public test::LeakCheckedTest, public ::testing::WithParamInterface<PageKind> {};

TEST_P(FaultInjectionTest, EveryFailureEndsAsTheRulesSayAndReleasesEverything) {
  // The small page takes the global method; the large one the block-adaptive
  // method, with a right-hand strip and remainder rows.
  const PageSize kSizes[] = {{"global", 40, 30}, {"blocks", 131, 129}};
  const PageKind kind = GetParam();
  for (const PageSize& size : kSizes) {
    const std::vector<uint8_t> inputBytes = test::TextPage(kind, size.width, size.height);
    HGLOBAL input = test::MakeBlock(inputBytes);
    ASSERT_NE(input, nullptr);
    for (const Call& call : test::CallsFor(kind)) {
      SCOPED_TRACE(std::string(size.name) + " page, " + call.name);
      const Outcome cleanOutcome = test::Invoke(call, input);
      ASSERT_NE(cleanOutcome.block, nullptr);
      ASSERT_EQ(cleanOutcome.err, 0);
      const std::vector<uint8_t> clean = test::ReadBlock(cleanOutcome.block);
      GlobalFree(cleanOutcome.block);

      long lockRuns = 0, threadRuns = 0, heapRuns = 0, globalRuns = 0;
      globalRuns = RunWithEveryFault(Fault::kGlobalAllocation, call, input, inputBytes, clean).fired;
      heapRuns = RunWithEveryFault(Fault::kHeapAllocation, call, input, inputBytes, clean).fired;
      lockRuns = RunWithEveryFault(Fault::kLock, call, input, inputBytes, clean).fired;
      threadRuns = RunWithEveryFault(Fault::kThreadStart, call, input, inputBytes, clean).fired;
      if (HasFailure()) break;

      // The faults reached what the conversion is known to use.
      const bool rle = kind == PageKind::kRle8 || kind == PageKind::kRle4;
      const bool blocks = size.width >= 128 && size.height >= 128 &&
                          !(call.entry == Entry::kMake && (call.mode == 0 || call.mode == 1));
      EXPECT_EQ(globalRuns, rle ? 2 : 1) << "expanded copy and output bitmap";
      EXPECT_EQ(heapRuns, blocks ? 3 : 1) << "level buffer, then the two grid arrays";
      EXPECT_EQ(threadRuns, blocks ? 4 : 0) << "two workers in each of two phases";
      EXPECT_GE(lockRuns, 3);
    }
    GlobalFree(input);
  }
}

INSTANTIATE_TEST_SUITE_P(InputKinds, FaultInjectionTest,
                         ::testing::Values(PageKind::kPlain8, PageKind::kPlain24, PageKind::kRle8,
                                           PageKind::kRle4),
                         [](const ::testing::TestParamInfo<PageKind>& info) {
                           return std::string(test::PageKindName(info.param));
                         });

}  // namespace
}  // namespace tonecut
