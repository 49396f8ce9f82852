// Threads for the Linux build: CreateThread, WaitForMultipleObjects with
// "wait for all" and no time-out, and CloseHandle, over POSIX threads.

#include <pthread.h>

#include <atomic>
#include <new>

#include "platform/linux/faults.h"
#include "platform/platform.h"
#include "platform/test_hooks.h"

namespace {

constexpr uint32_t kThreadMagic = 0x54485244;  // "THRD"

struct ThreadRecord {
  uint32_t magic = kThreadMagic;
  pthread_t thread{};
  bool joined = false;
};

// What the new thread runs; it owns and deletes this, so that closing the
// handle early never pulls memory from under a running thread.
struct ThreadStart {
  LPTHREAD_START_ROUTINE routine;
  void* argument;
};

std::atomic<size_t> openThreadHandles{0};

void* RunThread(void* startRecord) {
  ThreadStart start = *static_cast<ThreadStart*>(startRecord);
  delete static_cast<ThreadStart*>(startRecord);
  start.routine(start.argument);
  return nullptr;
}

ThreadRecord* AsThread(HANDLE handle) {
  auto* thread = static_cast<ThreadRecord*>(handle);
  return thread != nullptr && thread->magic == kThreadMagic ? thread : nullptr;
}

}  // namespace

extern "C" {

HANDLE CreateThread(void* /*security*/, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine,
                    void* argument, DWORD /*flags*/, DWORD* threadId) {
  if (tonecut::platform_detail::threadStartFaults.Fire()) return nullptr;
  auto* thread = new (std::nothrow) ThreadRecord;
  auto* start = new (std::nothrow) ThreadStart{routine, argument};
  if (thread == nullptr || start == nullptr) {
    delete thread;
    delete start;
    return nullptr;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stackSize != 0) pthread_attr_setstacksize(&attributes, stackSize);
  int failed = pthread_create(&thread->thread, &attributes, RunThread, start);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    delete thread;
    delete start;
    return nullptr;
  }
  if (threadId != nullptr) *threadId = 0;
  openThreadHandles.fetch_add(1);
  return thread;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  // Only the joint wait without time-out is provided; that is all tonecut uses.
  if (!waitAll || milliseconds != INFINITE || count == 0 || handles == nullptr) return WAIT_FAILED;
  for (DWORD i = 0; i < count; ++i) {
    if (AsThread(handles[i]) == nullptr) return WAIT_FAILED;
  }
  for (DWORD i = 0; i < count; ++i) {
    ThreadRecord* thread = AsThread(handles[i]);
    if (!thread->joined) {
      pthread_join(thread->thread, nullptr);
      thread->joined = true;
    }
  }
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE handle) {
  ThreadRecord* thread = AsThread(handle);
  if (thread == nullptr) return FALSE;
  // Closing the handle of a running thread lets the thread run on, as on Windows.
  if (!thread->joined) pthread_detach(thread->thread);
  thread->magic = 0;
  delete thread;
  openThreadHandles.fetch_sub(1);
  return TRUE;
}

}  // extern "C"

namespace tonecut::testhooks {
size_t OpenThreadHandles() { return openThreadHandles.load(); }
}  // namespace tonecut::testhooks
