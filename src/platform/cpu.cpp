#include "platform/cpu.h"

#include <atomic>

#include "platform/test_hooks.h"

namespace tonecut {
namespace {

unsigned FeatureBit(CpuFeature feature) { return 1u << static_cast<unsigned>(feature); }

unsigned DetectFeatures() {
  unsigned features = 0;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) features |= FeatureBit(CpuFeature::kSsse3);
  if (__builtin_cpu_supports("avx2")) features |= FeatureBit(CpuFeature::kAvx2);
#endif
  return features;
}

#ifndef _WIN32
std::atomic<unsigned> hiddenFeatures{0};
#endif

}  // namespace

bool CpuSupports(CpuFeature feature) {
  static const unsigned features = DetectFeatures();
  unsigned usable = features;
#ifndef _WIN32
  usable &= ~hiddenFeatures.load(std::memory_order_relaxed);
#endif
  return (usable & FeatureBit(feature)) != 0;
}

#ifndef _WIN32
namespace testhooks {

void HideCpuFeature(CpuFeature feature) { hiddenFeatures.fetch_or(FeatureBit(feature)); }
void ShowAllCpuFeatures() { hiddenFeatures.store(0); }

}  // namespace testhooks
#endif

}  // namespace tonecut
