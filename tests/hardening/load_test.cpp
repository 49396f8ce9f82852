// Many threads converting a mix of pages at once: every result must equal the
// same conversion run alone, progress must reach only the calling thread's
// own window or callback, and nothing may be left behind. Bounded both in
// time and in iterations, so that it stays short under ThreadSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hardening/hardening_pages.h"
#include "platform/test_hooks.h"
#include "progress/progress.h"
#include "support/dib_builder.h"
#include "support/platform_fixture.h"

namespace tonecut {
namespace {

using test::Call;
using test::Entry;
using test::PageKind;

// Progress seen by the current thread, from its window or its callback.
thread_local std::vector<LPARAM> windowReports;
thread_local std::vector<unsigned> callbackReports;

LRESULT RecordProgress(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kProgressMessage && wParam == kProgressWParam) windowReports.push_back(lParam);
  return 0;
}

void TONECUT_CALL RecordCallback(unsigned percent) { callbackReports.push_back(percent); }

struct Job {
  std::string name;
  HGLOBAL input;
  Call call;
  bool blocks;  // takes the block-adaptive method, so reports progress
  std::vector<uint8_t> alone;
};

// Runs one job with progress to this thread's window or callback; returns
// what went wrong, or an empty string.
std::string RunJob(const Job& job, HWND window) {
  windowReports.clear();
  callbackReports.clear();
  WORD err = 7;
  HGLOBAL block = nullptr;
  switch (job.call.entry) {
    case Entry::kColour: block = ColorToBinary(job.input, window, &err); break;
    case Entry::kGrey: block = GrayToBinary(job.input, window, &err); break;
    case Entry::kMake:
      block = MakeBinaryImage(job.input, job.call.mode, job.call.value, RecordCallback, &err);
      break;
  }
  if (block == nullptr || err != 0) return job.name + ": no page, error word " + std::to_string(err);
  const std::vector<uint8_t> page = test::ReadBlock(block);
  GlobalFree(block);
  if (page != job.alone) return job.name + ": differs at " + test::FirstDifference(job.alone, page);

  const bool toWindow = job.call.entry != Entry::kMake;
  const std::vector<LPARAM> expectedWindow =
      toWindow && job.blocks ? std::vector<LPARAM>{0, 0, 1, 2, 3, 100} : std::vector<LPARAM>{};
  const std::vector<unsigned> expectedCallback =
      !toWindow && job.blocks ? std::vector<unsigned>{0, 0, 1, 2, 3} : std::vector<unsigned>{};
  if (windowReports != expectedWindow || callbackReports != expectedCallback) {
    return job.name + ": progress reached the wrong place or in the wrong order";
  }
  return {};
}

using LoadTest = test::LeakCheckedTest;

TEST_F(LoadTest, SixteenThreadsConvertAMixOfPagesLikeOneAtATime) {
  struct PageSize {
    int32_t width, height;
  };
  const PageSize kSizes[] = {{57, 41}, {128, 128}, {200, 150}, {300, 70}};
  std::vector<Job> jobs;
  for (PageKind kind : {PageKind::kPlain8, PageKind::kPlain24, PageKind::kRle8, PageKind::kRle4}) {
    for (const PageSize& size : kSizes) {
      HGLOBAL input = test::MakeBlock(test::TextPage(kind, size.width, size.height));
      ASSERT_NE(input, nullptr);
      for (const Call& call : test::CallsFor(kind)) {
        Job job{std::string(test::PageKindName(kind)) + " " + std::to_string(size.width) + "x" +
                    std::to_string(size.height) + " " + call.name,
                input,
                call,
                size.width >= 128 && size.height >= 128 &&
                    !(call.entry == Entry::kMake && (call.mode == 0 || call.mode == 1)),
                {}};
        const test::Outcome outcome = test::Invoke(call, input);
        ASSERT_NE(outcome.block, nullptr) << job.name;
        job.alone = test::ReadBlock(outcome.block);
        GlobalFree(outcome.block);
        jobs.push_back(std::move(job));
      }
    }
  }
  const size_t threadHandles = testhooks::OpenThreadHandles();

  constexpr int kThreads = 16;
  constexpr int kMaxIterations = 60;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::vector<std::string> problems(kThreads);
  std::vector<int> iterations(kThreads, 0);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      HWND window = CreateTestWindow(RecordProgress);
      // Start together, so that the calls really overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kMaxIterations; ++i) {
        // Each thread walks the jobs from its own starting point.
        const Job& job = jobs[(static_cast<size_t>(t) * 7 + static_cast<size_t>(i)) % jobs.size()];
        problems[t] = RunJob(job, window);
        iterations[t] = i + 1;
        if (!problems[t].empty() || std::chrono::steady_clock::now() > deadline) break;
      }
      DestroyTestWindow(window);
    });
  }
  for (std::thread& thread : threads) thread.join();

  int total = 0;
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    EXPECT_EQ(problems[t], "");
    EXPECT_GE(iterations[t], 1);
    total += iterations[t];
  }
  EXPECT_EQ(testhooks::OpenThreadHandles(), threadHandles);
  RecordProperty("conversions", total);
  // Consecutive jobs share their page's input block; free each once.
  std::vector<HGLOBAL> freed;
  for (const Job& job : jobs) {
    if (std::find(freed.begin(), freed.end(), job.input) == freed.end()) {
      EXPECT_EQ(testhooks::LockCount(job.input), 0);
      GlobalFree(job.input);
      freed.push_back(job.input);
    }
  }
}

}  // namespace
}  // namespace tonecut
