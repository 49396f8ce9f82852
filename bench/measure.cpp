#include "measure.h"

#include <sys/resource.h>

#include <cstddef>
#include <cstring>
#include <memory>

namespace tonecut::bench {
namespace {

// Where the flush leaves its sum, so that the reads are not optimised away.
volatile uint64_t flushSink;

}  // namespace

void FlushCaches() {
  // 64 MiB, twice the last-level cache of the machine the figures in the
  // README come from, one read per cache line.
  constexpr size_t kBytes = size_t{64} << 20;
  static const std::unique_ptr<uint8_t[]> buffer = [] {
    std::unique_ptr<uint8_t[]> b(new uint8_t[kBytes]);
    std::memset(b.get(), 1, kBytes);
    return b;
  }();
  uint64_t sum = 0;
  for (size_t i = 0; i < kBytes; i += 64) sum += buffer[i];
  flushSink = sum;
}

int64_t PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return int64_t{usage.ru_minflt} + usage.ru_majflt;
}

}  // namespace tonecut::bench
