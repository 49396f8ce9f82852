/*
 * Checks the layer's message queues and test windows: what is posted, peeked, dispatched or sent,
 * and which window procedure ends up being called. Posted messages wait in the queue of the thread
 * they are meant for until PeekMessageA takes them, and DispatchMessageA then calls the window's
 * procedure; SendMessageA calls it without the queue. The recording procedure writes to one shared
 * list, which the fixture empties before a test along with the queue, so a test sees just its own
 * traffic.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/test_hooks.h"

namespace tonecut {
namespace {

// One call of a window procedure. The tests also use it as the expected form of a queued message,
// where a null window stands for a thread message.
struct Received {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// What the window procedures below were called with, on any thread.
std::mutex receivedMutex;
// Additions take receivedMutex. The tests read the list without it, which works because the calls
// that fill it run on the reading thread.
std::vector<Received> received;

// Adding 1000 makes the result traceable: lParam 10 gives 1010, whereas 0 means that no procedure
// ran.
LRESULT CALLBACK RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> guard(receivedMutex);
  received.push_back({window, message, wParam, lParam});
  return static_cast<LRESULT>(lParam) + 1000;
}

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DrainQueue();
    received.clear();
  }
  void TearDown() override { DrainQueue(); }

  // Takes messages off without dispatching them, so no window procedure runs and the list of
  // received calls stays as it is. The queue belongs to the thread, not to the fixture, so a
  // message left by one test would be the first one the next test peeks.
  static void DrainQueue() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
};

TEST_F(MessagesTest, PostedMessagesComeOutInOrderAndDispatchToTheirWindow) {
  HWND window = CreateTestWindow(RecordingProcedure);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(PostMessageA(window, WM_USER, 1, 10));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 2, 20));
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 2, 3, 30));  // null window: a thread message
  ASSERT_TRUE(PostMessageA(window, WM_USER + 3, 4, 40));

  MSG message{};
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));  // looks without taking
  EXPECT_EQ(message.message, WM_USER);
  // Only the unfiltered form is provided; others take nothing.
  EXPECT_FALSE(PeekMessageA(&message, window, 0, 0, PM_REMOVE));
  // Both filters would match the WM_USER message at the head of the queue, yet it has to stay: the
  // loop below expects all four messages.
  EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_REMOVE));

  const Received kExpected[] = {{window, WM_USER, 1, 10},
                                {nullptr, WM_USER + 1, 2, 20},
                                {nullptr, WM_USER + 2, 3, 30},
                                {window, WM_USER + 3, 4, 40}};
  std::vector<LRESULT> results;
  for (const Received& expected : kExpected) {
    SCOPED_TRACE(expected.message);
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.hwnd, expected.window);
    EXPECT_EQ(message.message, expected.message);
    EXPECT_EQ(message.wParam, expected.wParam);
    EXPECT_EQ(message.lParam, expected.lParam);
    EXPECT_FALSE(TranslateMessage(&message));
    results.push_back(DispatchMessageA(&message));
  }
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));

  // Thread messages reach no procedure and dispatch to 0.
  EXPECT_EQ(results, (std::vector<LRESULT>{1010, 0, 0, 1040}));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].message, WM_USER);
  EXPECT_EQ(received[1].message, WM_USER + 3);
  EXPECT_TRUE(DestroyTestWindow(window));
}

// PostQuitMessage queues nothing: WM_QUIT comes once no posted message is
// left, and only once. A WM_QUIT posted like any other message keeps its place.
TEST_F(MessagesTest, QuitComesAfterThePostedMessagesWithItsExitCode) {
  // Called before the posts on purpose: exit code 7 must still come out last, behind the posted
  // WM_QUIT with code 4 and the message after it.
  PostQuitMessage(7);
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 4, 0));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 0, 0));

  // clang-format off
  const Received kExpected[] = {{nullptr, WM_USER, 0, 0},
                                {nullptr, WM_QUIT, 4, 0},
                                {nullptr, WM_USER + 1, 0, 0},
                                {nullptr, WM_QUIT, 7, 0}};
  // clang-format on
  MSG message{};
  for (const Received& expected : kExpected) {
    SCOPED_TRACE(expected.message);
    // Looking first must show the same message that the next call takes. For the last entry this
    // also checks that a look does not use up the pending quit.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(message.message, expected.message);
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.hwnd, expected.window);
    EXPECT_EQ(message.message, expected.message);
    EXPECT_EQ(message.wParam, expected.wParam);
    EXPECT_EQ(DispatchMessageA(&message), 0);
  }
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessagesTest, DestroyedWindowReceivesNothingAndItsHandleIsNotReused) {
  HWND window = CreateTestWindow(RecordingProcedure);
  ASSERT_NE(window, nullptr);
  // The direct call returns the procedure's own result, 5 + 1000.
  EXPECT_EQ(SendMessageA(window, WM_USER, 0, 5), 1005);
  ASSERT_TRUE(PostMessageA(window, WM_USER, 0, 6));  // still queued after destruction
  ASSERT_TRUE(DestroyTestWindow(window));
  EXPECT_FALSE(DestroyTestWindow(window));

  EXPECT_EQ(SendMessageA(window, WM_USER, 0, 7), 0);
  EXPECT_EQ(SendMessageA(nullptr, WM_USER, 0, 8), 0);
  EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 9));
  MSG message{};
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.lParam, 6);
  // Destruction leaves the message in the queue, but dispatching it finds no window, so the result
  // is 0 rather than 1006.
  EXPECT_EQ(DispatchMessageA(&message), 0);
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  ASSERT_EQ(received.size(), 1u);  // only the first send

  // If the new window were given the old handle, the send to the old one below would reach it and
  // return 1010 instead of 0.
  HWND next = CreateTestWindow(RecordingProcedure);
  EXPECT_NE(next, window);
  EXPECT_EQ(SendMessageA(window, WM_USER, 0, 10), 0);
  EXPECT_TRUE(DestroyTestWindow(next));
  EXPECT_EQ(CreateTestWindow(nullptr), nullptr);
}

// A procedure that uses the layer itself: it would deadlock if a lock were
// held around the call.
HWND relayTarget = nullptr;
// The send comes first because its result is what this procedure returns; it is kept in a local
// while the procedure posts a follow-up and destroys the window it is running for.
LRESULT CALLBACK RelayingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT relayed = SendMessageA(relayTarget, message, wParam, lParam);
  PostMessageA(relayTarget, message + 1, wParam, lParam);
  DestroyTestWindow(window);
  return relayed;
}

TEST_F(MessagesTest, ProcedureMaySendPostAndDestroyItsOwnWindow) {
  relayTarget = CreateTestWindow(RecordingProcedure);
  HWND relay = CreateTestWindow(RelayingProcedure);
  ASSERT_TRUE(PostMessageA(relay, WM_USER, 0, 3));
  MSG message{};
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  // The dispatch runs the relaying procedure, whose nested send passes lParam 3 to the recording
  // one; 1003 comes back through both. The follow-up, WM_USER + 1, is then waiting for
  // relayTarget.
  EXPECT_EQ(DispatchMessageA(&message), 1003);
  EXPECT_FALSE(DestroyTestWindow(relay));  // it destroyed itself
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.hwnd, relayTarget);
  EXPECT_EQ(message.message, WM_USER + 1u);
  EXPECT_TRUE(DestroyTestWindow(relayTarget));
}

// The two threads take turns through one mutex and condition variable: the worker publishes its
// window and id, the main thread posts and sets posted, and then the worker reads its queue.
TEST_F(MessagesTest, EachThreadHasItsOwnQueue) {
  std::mutex mutex;
  std::condition_variable changed;
  HWND workerWindow = nullptr;
  DWORD workerId = 0;
  bool posted = false;
  std::vector<UINT> workerSaw;

  std::thread worker([&] {
    // Created on the worker itself, so that messages posted to this window go to the worker's
    // queue.
    HWND window = CreateTestWindow(RecordingProcedure);
    {
      std::lock_guard<std::mutex> guard(mutex);
      workerWindow = window;
      workerId = GetCurrentThreadId();
    }
    changed.notify_all();
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a notification sent before this wait began. Reading the queue earlier
    // could find it still empty and end the loop below too soon.
    changed.wait(lock, [&] { return posted; });
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) workerSaw.push_back(message.message);
    DestroyTestWindow(window);
  });

  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return workerWindow != nullptr; });
    EXPECT_NE(workerId, GetCurrentThreadId());
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
    // Posting to another thread's window or thread fills that thread's queue only.
    EXPECT_TRUE(PostMessageA(workerWindow, WM_USER, 0, 0));
    EXPECT_TRUE(PostThreadMessageA(workerId, WM_USER + 1, 0, 0));
    EXPECT_TRUE(PostMessageA(nullptr, WM_USER + 2, 0, 0));
    posted = true;
  }
  changed.notify_all();
  // The join makes it sound to read workerSaw without the mutex, and it ends the thread whose
  // queue is checked further down.
  worker.join();

  EXPECT_EQ(workerSaw, (std::vector<UINT>{WM_USER, WM_USER + 1}));
  MSG message{};
  // The post with a null window went to the posting thread, so it is here and not in workerSaw.
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_USER + 2u);
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  // The ended thread's queue is gone.
  EXPECT_FALSE(PostThreadMessageA(workerId, WM_USER, 0, 0));
  EXPECT_FALSE(PostThreadMessageA(0, WM_USER, 0, 0));
}

}  // namespace
}  // namespace tonecut
