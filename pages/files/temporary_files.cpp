#include "files/temporary_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <new>

namespace tonecut::pages {
namespace {

// The table grows by blocks of slots, as many as there are files at once
// (every job's output, or one file per page of a multi-page input written
// as single-page files, all kept until the last page is written). A block,
// once linked in, stays for the life of the process, so the handler walks
// the chain without a lock. The first block's pages are touched only as its
// slots are used.
constexpr int kSlotsPerBlock = 1024;

enum SlotState : int { kFree = 0, kFilling = 1, kInUse = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  char path[kLongestTemporaryPath];
};

struct Block {
  Slot slots[kSlotsPerBlock];
  std::atomic<Block*> next{nullptr};
};

Block first;

// Dekker's handshake between the handler and the threads that create files:
// a creator counts itself in, then looks at `dying`; the handler sets
// `dying`, then waits for the count to fall to 0. Either the creator sees
// the handler and makes nothing, or the handler sees its file in the table.
std::atomic<bool> dying{false};
std::atomic<int> creating{0};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots without a lock");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the flag without a lock");

void RemoveAndRaise(int signalNumber) {
  dying.store(true);
  // A creator runs with these signals blocked, so it is never the thread
  // waiting here; its open() takes far less than this bound.
  for (int waited = 0; creating.load() != 0 && waited < 2000; ++waited) {
    const timespec pause = {0, 500 * 1000};
    nanosleep(&pause, nullptr);
  }
  // A slot still being filled may hold half a path: only complete ones count.
  for (Block* block = &first; block != nullptr; block = block->next.load(std::memory_order_acquire)) {
    for (Slot& slot : block->slots) {
      if (slot.state.load(std::memory_order_acquire) == kInUse) unlink(slot.path);
    }
  }
  // Back to the default action; the signal, blocked while its handler runs,
  // is delivered again on return and ends the process as it would have.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signalNumber);
  return set;
}

// A slot number counts through the chain: block k holds slots
// k * kSlotsPerBlock onwards.
int Register(const char* path, size_t length) {
  int base = 0;
  for (Block* block = &first;; base += kSlotsPerBlock) {
    for (int i = 0; i < kSlotsPerBlock; ++i) {
      int expected = kFree;
      Slot& slot = block->slots[i];
      if (!slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
      std::memcpy(slot.path, path, length + 1);
      slot.state.store(kInUse, std::memory_order_release);
      return base + i;
    }
    Block* next = block->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      // Every slot is taken: link in a new block, unless another thread
      // did so meanwhile. Signals are blocked here, so the handler never
      // runs on this thread in the middle of it.
      Block* grown = new (std::nothrow) Block;
      if (grown == nullptr) return -1;
      if (block->next.compare_exchange_strong(next, grown, std::memory_order_acq_rel)) {
        next = grown;
      } else {
        delete grown;
      }
    }
    block = next;
  }
}

Slot* SlotOf(int slot) {
  Block* block = &first;
  for (; slot >= kSlotsPerBlock && block != nullptr; slot -= kSlotsPerBlock) {
    block = block->next.load(std::memory_order_acquire);
  }
  return block != nullptr && slot >= 0 ? &block->slots[slot] : nullptr;
}

}  // namespace

int CreateTemporaryFile(const char* path, int* slot) {
  *slot = -1;
  const size_t length = std::strlen(path);
  if (length >= kLongestTemporaryPath) return kPathTooLong;
  // The handler must not run on this thread while it is counted in.
  const sigset_t handled = HandledSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &handled, &previous);
  creating.fetch_add(1);
  int fd = -1;
  int error = EINTR;
  if (!dying.load()) {
    *slot = Register(path, length);
    if (*slot < 0) {
      fd = kTableFull;
    } else {
      fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      error = errno;
      if (fd < 0) {
        ReleaseTemporaryFile(*slot);
        *slot = -1;
      }
    }
  }
  creating.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd == -1) errno = error;
  return fd;
}

void ReleaseTemporaryFile(int slot) {
  if (slot < 0) return;
  if (Slot* entry = SlotOf(slot)) entry->state.store(kFree, std::memory_order_release);
}

bool EndingOnSignal() { return dying.load(); }

void RemoveTemporaryFilesOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveAndRaise;
  // The other two signals wait while one is being handled, so the table is
  // walked once.
  action.sa_mask = HandledSignals();
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal that the tool was started with ignored (nohup) stays ignored.
    struct sigaction previous {};
    if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace tonecut::pages
