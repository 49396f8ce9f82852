// Window messages for the Linux build: windows with a window procedure, one
// message queue per thread, posting, peeking, dispatching and sending.
//
// A window handle is a number from a counter that never repeats, looked up in
// a registry, so a destroyed or unknown window is recognised and nothing is
// called for it. Every thread gets an id and a queue the first time it uses
// this layer; the queue goes away when the thread ends, and posts to it fail
// from then on.
//
// PostQuitMessage behaves as on Windows: it queues nothing but marks the
// thread's queue as quitting with an exit code (the latest call's), and
// PeekMessageA hands out WM_QUIT, with that code as wParam, only when no
// posted message is waiting; PM_REMOVE clears the mark. A WM_QUIT posted with
// PostMessageA or PostThreadMessageA is an ordinary posted message.
//
// What differs from Windows, on purpose:
// - PeekMessageA supports only "any window of this thread, every message"
//   (window null, range 0 to 0); every other filter returns FALSE and leaves
//   the queue alone.
// - SendMessageA calls the procedure on the calling thread even when the
//   window belongs to another one; Windows would run it on the owner's thread
//   and wait.
// - Any thread may destroy a window; messages already queued for it stay in
//   the queue and dispatch to nothing.
//
// No lock is held while a window procedure runs, so a procedure may create,
// destroy, post, send and dispatch itself.
//
// Windows are made, and messages posted, only by the tests
// (platform/test_hooks.h): those calls are in the static test variant of the
// library alone, and a host's window handle is unknown to the shipped one.

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/platform.h"
#ifdef TONECUT_TEST_HOOKS
#include "platform/test_hooks.h"
#endif

namespace {

struct Window {
  WNDPROC procedure;
  DWORD ownerThread;
};

struct Queue {
  std::deque<MSG> posted;
  bool quitting = false;
  int exitCode = 0;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<uintptr_t, Window> windows;
  std::unordered_map<DWORD, Queue> queues;
  uintptr_t nextWindow = 0x20000;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: threads may end after exit starts
  return *registry;
}

std::atomic<DWORD> nextThreadId{1};

// The calling thread's id and queue, made on first use and removed when the
// thread ends.
class ThisThread {
 public:
  ThisThread() : id(nextThreadId.fetch_add(1)) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.queues[id];
  }
  ~ThisThread() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.queues.erase(id);
  }
  ThisThread(const ThisThread&) = delete;
  ThisThread& operator=(const ThisThread&) = delete;

  const DWORD id;
};

DWORD CurrentThreadId() {
  thread_local ThisThread thisThread;
  return thisThread.id;
}

#ifdef TONECUT_TEST_HOOKS
// Appends to a thread's queue; false when that thread has no queue (never
// started using messages, or ended). The caller holds the registry's mutex.
bool PostLocked(Registry& registry, DWORD threadId, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto queue = registry.queues.find(threadId);
  if (queue == registry.queues.end()) return false;
  MSG posted{};
  posted.hwnd = window;
  posted.message = message;
  posted.wParam = wParam;
  posted.lParam = lParam;
  queue->second.posted.push_back(posted);
  return true;
}
#endif

// The procedure of a live window, or null for a null, destroyed or unknown one.
WNDPROC FindProcedure(HWND window) {
  if (window == nullptr) return nullptr;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  auto it = registry.windows.find(reinterpret_cast<uintptr_t>(window));
  return it == registry.windows.end() ? nullptr : it->second.procedure;
}

}  // namespace

extern "C" {

#ifdef TONECUT_TEST_HOOKS
DWORD GetCurrentThreadId(void) { return CurrentThreadId(); }

HWND CreateTestWindow(WNDPROC procedure) {
  if (procedure == nullptr) return nullptr;
  const DWORD owner = CurrentThreadId();
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  uintptr_t handle = registry.nextWindow;
  registry.nextWindow += 4;
  registry.windows.emplace(handle, Window{procedure, owner});
  return reinterpret_cast<HWND>(handle);
}

BOOL DestroyTestWindow(HWND window) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  return registry.windows.erase(reinterpret_cast<uintptr_t>(window)) != 0 ? TRUE : FALSE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null window posts a thread message to the calling thread.
  const DWORD self = CurrentThreadId();
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  DWORD target = self;
  if (window != nullptr) {
    auto it = registry.windows.find(reinterpret_cast<uintptr_t>(window));
    if (it == registry.windows.end()) return FALSE;
    target = it->second.ownerThread;
  }
  return PostLocked(registry, target, window, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  CurrentThreadId();  // a thread may post to itself before it has used anything else
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  return PostLocked(registry, threadId, nullptr, message, wParam, lParam) ? TRUE : FALSE;
}
#endif  // TONECUT_TEST_HOOKS

void PostQuitMessage(int exitCode) {
  const DWORD self = CurrentThreadId();
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  auto queue = registry.queues.find(self);
  if (queue == registry.queues.end()) return;
  queue->second.quitting = true;
  queue->second.exitCode = exitCode;
}

BOOL PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (message == nullptr || window != nullptr || filterMin != 0 || filterMax != 0) return FALSE;
  const DWORD self = CurrentThreadId();
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  auto queue = registry.queues.find(self);
  if (queue == registry.queues.end()) return FALSE;
  Queue& waiting = queue->second;
  if (!waiting.posted.empty()) {
    *message = waiting.posted.front();
    if (removeFlags & PM_REMOVE) waiting.posted.pop_front();
    return TRUE;
  }
  if (!waiting.quitting) return FALSE;
  *message = MSG{};
  message->message = WM_QUIT;
  message->wParam = static_cast<WPARAM>(waiting.exitCode);
  if (removeFlags & PM_REMOVE) waiting.quitting = false;
  return TRUE;
}

BOOL TranslateMessage(const MSG* /*message*/) { return FALSE; }

LRESULT DispatchMessageA(const MSG* message) {
  if (message == nullptr) return 0;
  WNDPROC procedure = FindProcedure(message->hwnd);
  if (procedure == nullptr) return 0;
  return procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = FindProcedure(window);
  if (procedure == nullptr) return 0;
  return procedure(window, message, wParam, lParam);
}

}  // extern "C"
