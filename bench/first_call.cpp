// The first conversion in a process against the later ones: what a program
// that converts one page per run pays for memory it has never touched. Each
// measurement runs in a child process of its own (fork), so that each first
// call is really the first; the children's figures are reported as medians.
//
//   tonecut_first_call [processes] [later calls per process]
//
// Every call starts with flushed caches and is timed alone, with its page
// faults; the page is drawn and put into its block before the fork. "most"
// is the later call with the most faults (the second call, while the C
// library's heap grows to the page's buffers).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/convert_page.h"
#include "measure.h"
#include "pages.h"
#include "platform/platform.h"

namespace tonecut::bench {
namespace {

struct Sample {
  double ms;
  double faults;
};

// One child's figures: its first call and the median of its later calls.
struct ChildResult {
  Sample first;
  Sample later;
  double mostLaterFaults;  // the later call with the most faults
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Sample TimeOneCall(HGLOBAL dib, const ConversionRequest& request) {
  FlushCaches();
  const int64_t faultsBefore = PageFaults();
  const auto start = std::chrono::steady_clock::now();
  WORD err = 0;
  HGLOBAL output = ConvertPage(dib, request, nullptr, &err);
  const auto end = std::chrono::steady_clock::now();
  const int64_t faults = PageFaults() - faultsBefore;
  if (output == nullptr) {
    std::fprintf(stderr, "the conversion returned no bitmap\n");
    std::_Exit(1);
  }
  GlobalFree(output);
  return {std::chrono::duration<double, std::milli>(end - start).count(), double(faults)};
}

ChildResult RunChild(HGLOBAL dib, const ConversionRequest& request, int laterCalls) {
  ChildResult result{};
  FlushCaches();  // the flush buffer's own faults come before the first call
  result.first = TimeOneCall(dib, request);
  std::vector<double> ms, faults;
  for (int i = 0; i < laterCalls; ++i) {
    const Sample s = TimeOneCall(dib, request);
    ms.push_back(s.ms);
    faults.push_back(s.faults);
  }
  result.later = {Median(ms), Median(faults)};
  result.mostLaterFaults = *std::max_element(faults.begin(), faults.end());
  return result;
}

void Measure(const char* what, PixelFormat format, CallKind kind, int processes, int laterCalls) {
  const Page& page = GetPage(kA4, format);
  HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, page.dib.size());
  void* bytes = dib != nullptr ? GlobalLock(dib) : nullptr;
  if (bytes == nullptr) std::abort();
  std::memcpy(bytes, page.dib.data(), page.dib.size());
  GlobalUnlock(dib);
  ConversionRequest request;
  request.kind = kind;
  request.mode = 2;
  request.adjoinDiffLevel = 8;
  request.bwLevel = 5;

  std::vector<double> firstMs, firstFaults, laterMs, laterFaults, mostFaults, ratios;
  for (int p = 0; p < processes; ++p) {
    int channel[2];
    if (pipe(channel) != 0) std::abort();
    const pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
      close(channel[0]);
      const ChildResult r = RunChild(dib, request, laterCalls);
      const ssize_t written = write(channel[1], &r, sizeof r);
      std::_Exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(channel[1]);
    ChildResult r{};
    const ssize_t got = read(channel[0], &r, sizeof r);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "a measuring process failed\n");
      std::exit(1);
    }
    firstMs.push_back(r.first.ms);
    firstFaults.push_back(r.first.faults);
    laterMs.push_back(r.later.ms);
    laterFaults.push_back(r.later.faults);
    mostFaults.push_back(r.mostLaterFaults);
    ratios.push_back(r.first.ms / r.later.ms);
  }
  GlobalFree(dib);
  std::printf("  %-28s %8.2f %8.0f %9.2f %8.0f %8.0f %9.2f\n", what, Median(firstMs), Median(firstFaults),
              Median(laterMs), Median(laterFaults), Median(mostFaults), Median(ratios));
}

}  // namespace
}  // namespace tonecut::bench

int main(int argc, char** argv) {
  using namespace tonecut;
  using namespace tonecut::bench;
  const int processes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int laterCalls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::printf("First call in a process against later calls, A4 at 300 dpi, caches flushed before each call;\n");
  std::printf("medians over %d processes (later: the median of %d calls in each):\n", processes, laterCalls);
  std::printf("  %-28s %8s %8s %9s %8s %8s %9s\n", "call", "first ms", "faults", "later ms", "faults", "most",
              "first/later");
  Measure("ColorToBinary rgb24", PixelFormat::kColour24, CallKind::kColour, processes, laterCalls);
  Measure("GrayToBinary grey8", PixelFormat::kGrey8, CallKind::kGrey, processes, laterCalls);
  return 0;
}
