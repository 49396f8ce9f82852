/*
 * Detects the processor's features once into a bit mask, from which each call derives the widest
 * usable path, less any features a test has hidden.
 */
#include "platform/cpu.h"

#include <atomic>

#ifdef TONECUT_TEST_HOOKS
#include "platform/test_hooks.h"
#endif

namespace tonecut {
namespace {

unsigned FeatureBit(CpuFeature feature) { return 1u << static_cast<unsigned>(feature); }

unsigned DetectFeatures() {
  unsigned features = 0;
#if defined(__x86_64__) || defined(__i386__)
  // Fills the data that the support checks read, which may not be ready if a static constructor
  // gets here first.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) features |= FeatureBit(CpuFeature::kSsse3);
  if (__builtin_cpu_supports("avx2")) features |= FeatureBit(CpuFeature::kAvx2);
#endif
  return features;
}

#ifdef TONECUT_TEST_HOOKS
std::atomic<unsigned> hiddenFeatures{0};
#endif

}  // namespace

VectorPath ChooseVectorPath() {
  // Detected by the first caller; concurrent first calls wait for it.
  static const unsigned features = DetectFeatures();
  unsigned usable = features;
#ifdef TONECUT_TEST_HOOKS
  // Masks only this call's copy, so ShowAllCpuFeatures can bring features back.
  usable &= ~hiddenFeatures.load(std::memory_order_relaxed);
#endif
  const auto has = [usable](CpuFeature feature) { return (usable & FeatureBit(feature)) != 0; };
  // Every processor with AVX2 has SSSE3; the AVX2 kernels use SSSE3 ones for
  // their remainders.
  if (has(CpuFeature::kSsse3) && has(CpuFeature::kAvx2)) return VectorPath::kAvx2;
  if (has(CpuFeature::kSsse3)) return VectorPath::kSsse3;
  return VectorPath::kBaseline;
}

#ifdef TONECUT_TEST_HOOKS
namespace testhooks {

// Hidden bits accumulate; hiding kSsse3 alone already forces kBaseline, since kAvx2 needs both.
void HideCpuFeature(CpuFeature feature) { hiddenFeatures.fetch_or(FeatureBit(feature)); }
void ShowAllCpuFeatures() { hiddenFeatures.store(0); }

}  // namespace testhooks
#endif

}  // namespace tonecut
