// Pages of several inputs worked on by several threads must come out as one
// thread hands them on: the same calls in the same order, stops included,
// with no more pages held than the threads and nothing left behind.
#include "ordered_pages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tonecut::pages {
namespace {

// One page held from its reading until it is taken; counts how many are
// held at once.
class Held {
 public:
  explicit Held(std::atomic<int>* live, std::atomic<int>* most) : live_(live) {
    const int now = ++*live_;
    for (int seen = most->load(); now > seen && !most->compare_exchange_weak(seen, now);) {
    }
  }
  Held(Held&& other) noexcept : live_(other.live_) { other.live_ = nullptr; }
  Held& operator=(Held&&) = delete;
  ~Held() {
    if (live_ != nullptr) --*live_;
  }

 private:
  std::atomic<int>* live_;
};

struct Page {
  int number;
  std::unique_ptr<Held> held;
};
struct Result {
  std::string text;
  std::unique_ptr<Held> held;
};
using Ending = std::string;

// Input i has pages[i] pages; stopAt says where take and end refuse to go on.
struct Shape {
  const char* name;
  std::vector<int> pages;
  std::pair<size_t, int> refusePage = {SIZE_MAX, 0};  // take returns false for it
  size_t stopAfterInput = SIZE_MAX;                   // end returns false for it
};

std::vector<std::string> RunShape(const Shape& shape, unsigned threads, int* mostHeld, int* leftHeld) {
  std::atomic<int> live{0}, most{0};
  std::vector<std::string> calls;
  OrderedSteps<Page, Result, Ending> steps;
  steps.read = [&](size_t index, const std::function<bool(Page &&)>& emit) -> Ending {
    // Where a reader of an input that `take` stopped stops is up to its
    // thread: the ending says nothing of it.
    for (int n = 1; n <= shape.pages[index] && emit(Page{n, std::make_unique<Held>(&live, &most)}); ++n) {
    }
    return "read";
  };
  steps.convert = [&](size_t index, Page&& page) {
    // Uneven work, so that later pages often finish first.
    std::this_thread::sleep_for(std::chrono::microseconds((index * 7 + size_t(page.number) * 13) % 5 * 200));
    return Result{std::to_string(index) + "." + std::to_string(page.number), std::move(page.held)};
  };
  steps.take = [&](size_t index, Result&& result) {
    calls.push_back("take " + result.text);
    return !(index == shape.refusePage.first &&
             result.text == std::to_string(index) + "." + std::to_string(shape.refusePage.second));
  };
  steps.end = [&](size_t index, Ending&& ending) {
    calls.push_back("end " + std::to_string(index) + ": " + ending);
    return index != shape.stopAfterInput;
  };
  RunInOrder(shape.pages.size(), threads, steps);
  *mostHeld = most.load();
  *leftHeld = live.load();
  return calls;
}

TEST(OrderedPagesTest, ThreadsHandOnWhatOneThreadHandsOn) {
  const Shape kShapes[] = {
      {"many_one_page_inputs", std::vector<int>(40, 1)},      {"one_long_input", {60}},
      {"mixed_with_empty_inputs", {3, 0, 1, 7, 0, 0, 2, 5}},  {"a_page_refused", {4, 6, 3, 2}, {1, 2}},
      {"the_run_stopped", {2, 5, 4, 3, 6}, {SIZE_MAX, 0}, 2},
  };
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    int most = 0, left = 0;
    const std::vector<std::string> expected = RunShape(shape, 1, &most, &left);
    EXPECT_EQ(most, 1);
    for (const unsigned threads : {2u, 3u, 8u}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(RunShape(shape, threads, &most, &left), expected);
      EXPECT_LE(most, int(threads) + 1);
      EXPECT_EQ(left, 0);
    }
  }
}

TEST(OrderedPagesTest, AThrowingStepStopsTheRunAndIsThrownAgain) {
  for (const char* where : {"read", "convert", "take", "end"}) {
    SCOPED_TRACE(where);
    std::atomic<int> live{0}, most{0};
    OrderedSteps<Page, Result, Ending> steps;
    const std::string step = where;
    steps.read = [&](size_t index, const std::function<bool(Page &&)>& emit) -> Ending {
      for (int n = 1; n <= 5; ++n) {
        if (step == "read" && index == 3 && n == 2) throw std::runtime_error("read");
        if (!emit(Page{n, std::make_unique<Held>(&live, &most)})) break;
      }
      return "";
    };
    steps.convert = [&](size_t index, Page&& page) {
      if (step == "convert" && index == 4 && page.number == 3) throw std::runtime_error("convert");
      return Result{"", std::move(page.held)};
    };
    steps.take = [&](size_t index, Result&&) {
      if (step == "take" && index == 5) throw std::runtime_error("take");
      return true;
    };
    steps.end = [&](size_t index, Ending&&) {
      if (step == "end" && index == 6) throw std::runtime_error("end");
      return true;
    };
    EXPECT_THROW(RunInOrder(size_t{20}, 4, steps), std::runtime_error);
    EXPECT_EQ(live.load(), 0);
  }
}

}  // namespace
}  // namespace tonecut::pages
