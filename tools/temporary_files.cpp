#include "temporary_files.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace tonecut::tool {
namespace {

// Enough for the files of every job at once: each job has one output open,
// or one per page of a multi-page input written as single-page files, all
// kept until the last page is written. The table's pages are touched only
// as slots are used.
constexpr int kSlots = 2048;

enum SlotState : int { kFree = 0, kFilling = 1, kInUse = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  char path[kLongestTemporaryPath];
};

Slot slots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots without a lock");

void RemoveAndRaise(int signalNumber) {
  // A slot still being filled may hold half a path: only complete ones count.
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kInUse) unlink(slot.path);
  }
  // Back to the default action; the signal, blocked while its handler runs,
  // is delivered again on return and ends the process as it would have.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

}  // namespace

int RegisterTemporaryFile(const char* path) {
  const size_t length = std::strlen(path);
  if (length >= kLongestTemporaryPath) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    std::memcpy(slots[i].path, path, length + 1);
    slots[i].state.store(kInUse, std::memory_order_release);
    return i;
  }
  return -1;
}

void ReleaseTemporaryFile(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  slots[slot].state.store(kFree, std::memory_order_release);
}

void RemoveTemporaryFilesOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveAndRaise;
  sigemptyset(&action.sa_mask);
  // The other two signals wait while one is being handled, so the table is
  // walked once.
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signalNumber);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal that the tool was started with ignored (nohup) stays ignored.
    struct sigaction previous {};
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace tonecut::tool
