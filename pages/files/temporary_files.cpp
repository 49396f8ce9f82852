#include "temporary_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kInUse) unlink(slot.path);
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

int Register(const char* path, size_t length) {
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    std::memcpy(slots[i].path, path, length + 1);
    slots[i].state.store(kInUse, std::memory_order_release);
    return i;
  }
  return -1;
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
  if (slot < 0 || slot >= kSlots) return;
  slots[slot].state.store(kFree, std::memory_order_release);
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

}  // namespace tonecut::tool
