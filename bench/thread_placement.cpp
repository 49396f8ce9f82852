// Where the two workers of a phase run: the method's phase (start two threads
// through the platform layer, wait for both, close them) repeated, each
// worker spinning for about as long as a worker of an A4 conversion works,
// and noting the processor it starts and ends on and when. Counts the phases
// whose workers started on the same processor and those whose workers did
// not overlap in time (ran one after the other).
//   tonecut_thread_placement [phases] [microseconds per worker]
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace {

struct Worker {
  long spinMicroseconds;
  int startCpu, endCpu;
  std::chrono::steady_clock::time_point start, end;
};

DWORD WINAPI Spin(void* argument) {
  auto* worker = static_cast<Worker*>(argument);
  worker->start = std::chrono::steady_clock::now();
  worker->startCpu = sched_getcpu();
  while (std::chrono::steady_clock::now() - worker->start < std::chrono::microseconds(worker->spinMicroseconds)) {
  }
  worker->endCpu = sched_getcpu();
  worker->end = std::chrono::steady_clock::now();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int phases = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const long spin = argc > 2 ? std::max(1L, std::atol(argv[2])) : 500;
  int sameCpu = 0, oneAfterOther = 0, moved = 0;
  for (int p = 0; p < phases; ++p) {
    Worker workers[2] = {{spin, -1, -1, {}, {}}, {spin, -1, -1, {}, {}}};
    HANDLE threads[2] = {CreateThread(nullptr, 0, Spin, &workers[0], 0, nullptr),
                         CreateThread(nullptr, 0, Spin, &workers[1], 0, nullptr)};
    if (threads[0] == nullptr || threads[1] == nullptr) return 1;
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    if (workers[0].startCpu == workers[1].startCpu) ++sameCpu;
    if (workers[0].end <= workers[1].start || workers[1].end <= workers[0].start) ++oneAfterOther;
    if (workers[0].startCpu != workers[0].endCpu || workers[1].startCpu != workers[1].endCpu) ++moved;
  }
  std::printf(
      "%d phases, workers of %ld us: started on one processor %.1f %%, ran one after the other %.1f %%, "
      "a worker moved %.1f %%\n",
      phases, spin, 100.0 * sameCpu / phases, 100.0 * oneAfterOther / phases, 100.0 * moved / phases);
  return 0;
}
