// A libFuzzer target for the tool's file readers (see file_readers.h).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/file_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = tonecut::fuzz::CheckFileReaders(data, size);
  if (!problem.empty()) {
    // A broken promise is a finding like a crash: libFuzzer saves the input.
    std::fprintf(stderr, "file_readers: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
