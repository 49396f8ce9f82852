// What every benchmark program shares around a timed call, without Google
// Benchmark: the cache flush and the page-fault count.
#pragma once

#include <cstdint>

namespace tonecut::bench {

// Evicts the caches by reading a buffer several times the size of the last
// level cache, so that the next call finds its input in memory only.
void FlushCaches();

// Minor plus major page faults of this process so far.
int64_t PageFaults();

}  // namespace tonecut::bench
