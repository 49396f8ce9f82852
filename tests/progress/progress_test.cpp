#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/platform.h"
#include "platform/test_hooks.h"
#include "progress/progress.h"

namespace tonecut {
namespace {

// What the progress window and the callback received, in order.
std::vector<int> windowReports;
std::vector<int> callbackReports;
std::vector<UINT> otherMessages;  // everything else the window was given

LRESULT CALLBACK ProgressWindowProcedure(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kProgressMessage && wParam == kProgressWParam) {
    windowReports.push_back(static_cast<int>(lParam));
  } else {
    otherMessages.push_back(message);
  }
  return 0;
}

void TONECUT_CALL RecordPercent(unsigned int percent) { callbackReports.push_back(static_cast<int>(percent)); }

std::vector<int> Range(int first, int last) {
  std::vector<int> values(last - first + 1);
  std::iota(values.begin(), values.end(), first);
  return values;
}

std::vector<int> Joined(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    windowReports.clear();
    callbackReports.clear();
    otherMessages.clear();
    window = CreateTestWindow(ProgressWindowProcedure);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    DestroyTestWindow(window);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  static bool QueueIsEmpty() {
    MSG message;
    return !PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  }

  HWND window = nullptr;
};

// The four stages of the block-adaptive method.
void RunMethodStages(ProgressSink& progress) {
  progress.Begin();
  for (unsigned int total : {30u, 60u, 90u, 100u}) progress.Step(total);
  progress.End();
}

TEST_F(ProgressTest, MethodStagesReportTheSameValuesInBothFormsButOnlyTheWindowGetsEnd) {
  WindowProgress toWindow(nullptr, window);
  RunMethodStages(toWindow);
  EXPECT_EQ(windowReports, (std::vector<int>{0, 0, 1, 2, 3, 100}));

  windowReports.clear();
  WindowProgress toCallback(RecordPercent, window);  // the callback wins over the window
  RunMethodStages(toCallback);
  EXPECT_EQ(callbackReports, (std::vector<int>{0, 0, 1, 2, 3}));
  EXPECT_TRUE(windowReports.empty());
}

TEST_F(ProgressTest, TotalOfOneReportsEveryPercentOnceAndEndSendsOneHundredAgain) {
  WindowProgress progress(nullptr, window);
  progress.Begin();
  EXPECT_EQ(windowReports, (std::vector<int>{0}));
  progress.Step(1);
  EXPECT_EQ(windowReports, Joined({0}, Range(0, 99)));
  progress.Step(1);
  EXPECT_EQ(windowReports, Joined({0}, Range(0, 100)));
  progress.Step(1);
  progress.Step(1);
  EXPECT_EQ(windowReports.size(), 102u);  // never above 100, never twice
  progress.End();
  EXPECT_EQ(windowReports.back(), 100);
  EXPECT_EQ(windowReports.size(), 103u);

  // Begin starts over.
  windowReports.clear();
  progress.Begin();
  progress.Step(1);
  EXPECT_EQ(windowReports, Joined({0}, Range(0, 99)));
}

TEST_F(ProgressTest, StepCountWrapsAfter65536Steps) {
  WindowProgress progress(RecordPercent, nullptr);
  progress.Begin();
  for (int i = 0; i < 65535; ++i) progress.Step(65535);
  EXPECT_EQ(callbackReports, Joined({0}, Range(0, 99)));

  progress.Step(65535);  // the 65536th: the count is back at 0, so the target is 0
  EXPECT_EQ(progress.stepCount, 0);
  EXPECT_EQ(callbackReports.size(), 101u);

  // Back at 0, the count climbs only to 100 percent again, which has not been
  // passed: 100 itself never comes. A count that did not wrap would report
  // 100 some 650 steps later.
  for (int i = 0; i < 65535; ++i) progress.Step(65535);
  EXPECT_EQ(progress.stepCount, 65535);
  EXPECT_EQ(callbackReports.size(), 101u);
}

TEST_F(ProgressTest, TotalIsTakenModulo65536AndZeroReportsNothing) {
  WindowProgress progress(RecordPercent, nullptr);
  progress.Begin();
  ASSERT_TRUE(PostMessageA(window, WM_USER, 0, 0));
  progress.Step(0);
  progress.Step(65536);
  EXPECT_EQ(callbackReports, (std::vector<int>{0}));
  EXPECT_EQ(progress.stepCount, 2);
  // clang-format off
  EXPECT_EQ(otherMessages, (std::vector<UINT>{WM_USER}));  // still dispatched
  progress.Step(65536 + 100);  // the third step of 100
  // clang-format on
  EXPECT_EQ(callbackReports, (std::vector<int>{0, 0, 1, 2}));
}

// The host's WM_QUIT must survive a conversion: the pump puts it back with
// its exit code and stops, and the step's reports still go out.
TEST_F(ProgressTest, StepDispatchesTheWaitingMessagesButLeavesTheQuitForTheHost) {
  WindowProgress progress(nullptr, window);
  progress.Begin();
  ASSERT_TRUE(PostMessageA(window, WM_USER, 0, 0));
  PostQuitMessage(3);
  ASSERT_TRUE(PostMessageA(window, WM_USER + 1, 0, 0));
  progress.Step(100);
  EXPECT_EQ(otherMessages, (std::vector<UINT>{WM_USER, WM_USER + 1}));
  EXPECT_EQ(windowReports, (std::vector<int>{0, 0}));
  MSG message{};
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 3u);
  EXPECT_TRUE(QueueIsEmpty());

  // A posted WM_QUIT ends the dispatch too; what waits behind it stays for the
  // next step, which puts the quit back once more.
  otherMessages.clear();
  ASSERT_TRUE(PostMessageA(window, WM_QUIT, 4, 0));
  ASSERT_TRUE(PostMessageA(window, WM_USER + 2, 0, 0));
  progress.Step(100);
  EXPECT_TRUE(otherMessages.empty());
  progress.Step(100);
  EXPECT_EQ(otherMessages, (std::vector<UINT>{WM_USER + 2}));
  EXPECT_EQ(windowReports, (std::vector<int>{0, 0, 1, 2}));

  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 4u);
  EXPECT_TRUE(QueueIsEmpty());
}

TEST_F(ProgressTest, NoCallbackAndNoWindowReportsNothingButStillDispatches) {
  WindowProgress progress(nullptr, nullptr);
  progress.Begin();
  for (unsigned int total : {30u, 60u, 90u, 100u}) {
    ASSERT_TRUE(PostMessageA(window, WM_USER + total, 0, 0));
    progress.Step(total);
    EXPECT_TRUE(QueueIsEmpty());
  }
  progress.End();
  EXPECT_TRUE(windowReports.empty());
  EXPECT_TRUE(callbackReports.empty());
  EXPECT_EQ(otherMessages, (std::vector<UINT>{WM_USER + 30, WM_USER + 60, WM_USER + 90, WM_USER + 100}));
}

}  // namespace
}  // namespace tonecut
