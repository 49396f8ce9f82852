// A libFuzzer target; TONECUT_FUZZ_TARGET names which (see fuzz_input.h).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tonecut::fuzz::Target target;
  if (!tonecut::fuzz::FindTarget(TONECUT_FUZZ_TARGET, &target)) std::abort();
  const std::string problem = tonecut::fuzz::RunInput(target, data, size);
  if (!problem.empty()) {
    // A broken promise is a finding like a crash: libFuzzer saves the input.
    std::fprintf(stderr, "%s: %s\n", TONECUT_FUZZ_TARGET, problem.c_str());
    std::abort();
  }
  return 0;
}
