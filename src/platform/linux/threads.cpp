// Threads for the Linux build: CreateThread, WaitForMultipleObjects with
// "wait for all" and no time-out, and CloseHandle, over POSIX threads.
//
// Thread handles are numbers from a counter that never repeats, looked up in a
// registry as the global memory blocks are, so that a handle that was closed
// or never existed is refused without touching memory. They are 2 more than
// a multiple of 4, so they never coincide with a global memory handle or a
// window handle (multiples of 4): CloseHandle of either, or GlobalLock of a
// thread, fails too.

#include <pthread.h>

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/linux/faults.h"
#include "platform/platform.h"
#ifdef TONECUT_TEST_HOOKS
#include "platform/test_hooks.h"
#endif

namespace {

struct ThreadRecord {
  pthread_t thread{};
  // Serialises the join, so that several waits on one handle join it once.
  std::mutex joinMutex;
  bool joined = false;

  // The last reference goes with CloseHandle or with a wait that outlived it.
  // A thread whose handle is closed before it was waited for runs on, as on
  // Windows; nobody will join it.
  ~ThreadRecord() {
    if (!joined) pthread_detach(thread);
  }
};

// What the new thread runs; it owns and deletes this, so that closing the
// handle early never pulls memory from under a running thread.
struct ThreadStart {
  LPTHREAD_START_ROUTINE routine;
  void* argument;
};

struct ThreadRegistry {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<ThreadRecord>> threads;
  uintptr_t nextHandle = 0x10006;
};

ThreadRegistry& TheThreadRegistry() {
  static ThreadRegistry* registry = new ThreadRegistry;  // never destroyed, as the blocks' registry
  return *registry;
}

std::shared_ptr<ThreadRecord> FindThread(HANDLE handle) {
  ThreadRegistry& registry = TheThreadRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  auto it = registry.threads.find(reinterpret_cast<uintptr_t>(handle));
  return it == registry.threads.end() ? nullptr : it->second;
}

void* RunThread(void* startRecord) {
  ThreadStart start = *static_cast<ThreadStart*>(startRecord);
  delete static_cast<ThreadStart*>(startRecord);
  start.routine(start.argument);
  return nullptr;
}

}  // namespace

extern "C" {

HANDLE CreateThread(void* /*security*/, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine, void* argument,
                    DWORD /*flags*/, DWORD* threadId) {
  if (tonecut::platform_detail::FaultFires(tonecut::platform_detail::Fault::kThreadStart)) return nullptr;
  std::shared_ptr<ThreadRecord> thread(new (std::nothrow) ThreadRecord);
  auto* start = new (std::nothrow) ThreadStart{routine, argument};
  if (thread == nullptr || start == nullptr) {
    delete start;
    return nullptr;
  }
  ThreadRegistry& registry = TheThreadRegistry();
  uintptr_t handle;
  {
    std::lock_guard<std::mutex> guard(registry.mutex);
    handle = registry.nextHandle;
    registry.nextHandle += 8;
    registry.threads.emplace(handle, thread);
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stackSize != 0) pthread_attr_setstacksize(&attributes, stackSize);
  int failed = pthread_create(&thread->thread, &attributes, RunThread, start);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    thread->joined = true;  // nothing to detach
    delete start;
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.threads.erase(handle);
    return nullptr;
  }
  if (threadId != nullptr) *threadId = 0;
  return reinterpret_cast<HANDLE>(handle);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  // Only the joint wait without time-out is provided; that is all tonecut uses.
  if (!waitAll || milliseconds != INFINITE || count == 0 || handles == nullptr) return WAIT_FAILED;
  // Look every handle up first: one unknown handle fails the wait before any join.
  // clang-format off
  std::unique_ptr<std::shared_ptr<ThreadRecord>[]> threads(
      new (std::nothrow) std::shared_ptr<ThreadRecord>[count]);
  // clang-format on
  if (threads == nullptr) return WAIT_FAILED;
  for (DWORD i = 0; i < count; ++i) {
    threads[i] = FindThread(handles[i]);
    if (threads[i] == nullptr) return WAIT_FAILED;
  }
  for (DWORD i = 0; i < count; ++i) {
    std::lock_guard<std::mutex> guard(threads[i]->joinMutex);
    if (!threads[i]->joined) {
      pthread_join(threads[i]->thread, nullptr);
      threads[i]->joined = true;
    }
  }
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<ThreadRecord> thread;
  {
    ThreadRegistry& registry = TheThreadRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto it = registry.threads.find(reinterpret_cast<uintptr_t>(handle));
    if (it == registry.threads.end()) return FALSE;
    thread = std::move(it->second);
    registry.threads.erase(it);
  }
  return TRUE;  // the record goes when no wait holds it any more
}

}  // extern "C"

#ifdef TONECUT_TEST_HOOKS
namespace tonecut::testhooks {
size_t OpenThreadHandles() {
  ThreadRegistry& registry = TheThreadRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  return registry.threads.size();
}
}  // namespace tonecut::testhooks
#endif  // TONECUT_TEST_HOOKS
